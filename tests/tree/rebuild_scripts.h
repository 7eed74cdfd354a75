// The scripts of the rebuild routes tests, and the copies of a tree they run
// on: shared by rebuild_routes_test.cpp, in a process with the counting host,
// and rebuild_routes_replay.cpp, in a process without a host.
#ifndef VORBEL_TESTS_TREE_REBUILD_SCRIPTS_H
#define VORBEL_TESTS_TREE_REBUILD_SCRIPTS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/address.h"
#include "support/item.h"
#include "support/shape.h"
#include "tree_helpers.h"
#include "vorbel/gbt.h"

namespace vorbel_test {

// Which records of a copy the library sees in the region.
struct placement {
    const char *name;
    bool root;
    std::function<bool(std::size_t index, std::size_t count)> node;
};

// One copy of the items and their root record, presented as `where` says.
class tree_copy {
public:
    tree_copy(std::size_t n, placement where)
        : items_(std::make_unique<item[]>(n)), n_(n), where_(std::move(where))
    {
        for (std::size_t i = 0; i < n; ++i)
            items_[i] = {{nullptr, nullptr}, static_cast<std::int64_t>(10 * (i + 1))};
        gbt_root_init(&root_);
    }

    gbt_root *root() { return where_.root ? region_address(&root_) : &root_; }
    const gbt_root &record() const { return root_; }
    gbt_node *node(std::size_t i)
    {
        return where_.node(i, n_) ? region_address(&items_[i].node) : &items_[i].node;
    }
    std::size_t size() const { return n_; }
    // A root record zero-filled instead of initialised: treeweight one
    // below the truth from here on.
    void zero_root() { std::memset(&root_, 0, sizeof root_); }

    // The index of the item behind a node pointer (region or not), -1 for
    // NULL, -2 for anything else.
    std::int64_t index_of(std::uintptr_t pointer) const
    {
        if (pointer == 0)
            return -1;
        const auto plain =
            reinterpret_cast<std::uintptr_t>(plain_address(reinterpret_cast<const void *>(pointer)));
        const auto base = reinterpret_cast<std::uintptr_t>(items_.get());
        if (plain < base || plain >= base + n_ * sizeof(item) || (plain - base) % sizeof(item) != 0)
            return -2;
        return static_cast<std::int64_t>((plain - base) / sizeof(item));
    }

    // Every node's children and the top, by item index; then the counters.
    std::vector<std::int64_t> links() const
    {
        std::vector<std::int64_t> out;
        out.reserve(2 * n_ + 4);
        out.push_back(index_of(reinterpret_cast<std::uintptr_t>(root_.root_node)));
        for (std::size_t i = 0; i < n_; ++i) {
            out.push_back(index_of(reinterpret_cast<std::uintptr_t>(items_[i].node.left)));
            out.push_back(index_of(reinterpret_cast<std::uintptr_t>(items_[i].node.right)));
        }
        out.push_back(root_.treeweight);
        out.push_back(root_.deletions);
        out.push_back(root_.suspended);
        return out;
    }

    // The links of one record: an item's children, or the root record's top
    // and counters (record -1).
    using record_state = std::array<std::int64_t, 4>;
    record_state record_links(std::int64_t record) const
    {
        if (record < 0)
            return {index_of(reinterpret_cast<std::uintptr_t>(root_.root_node)), root_.treeweight,
                    root_.deletions, root_.suspended};
        const gbt_node &node = items_[static_cast<std::size_t>(record)].node;
        return {index_of(reinterpret_cast<std::uintptr_t>(node.left)),
                index_of(reinterpret_cast<std::uintptr_t>(node.right)), 0, 0};
    }

protected:
    std::unique_ptr<item[]> items_;
    std::size_t n_;
    placement where_;
    gbt_root root_;
};

// The operations of the scripts, each one step on a copy.
class script_runner {
public:
    using operation = std::function<std::uintptr_t(tree_copy &)>;
    virtual ~script_runner() = default;
    virtual void step(const std::string &what, const operation &op) = 0;
    virtual std::size_t size() const = 0;

    void insert(std::size_t i, const char *what = "insert")
    {
        step(std::string(what) + " " + std::to_string(i), [i](tree_copy &t) {
            return encode(t, gbt_insert(t.root(), t.node(i), comparator_log::compare));
        });
    }
    void erase(std::size_t i)
    {
        step("delete " + std::to_string(i), [i](tree_copy &t) {
            item key{{}, 10 * static_cast<std::int64_t>(i + 1)};
            return encode(t, gbt_delete(t.root(), &key.node, comparator_log::compare));
        });
    }
    void balance(std::int64_t weight)
    {
        step("balance " + std::to_string(weight), [weight](tree_copy &t) {
            gbt_perfect_balance_root(t.root(), weight);
            return std::uintptr_t{0};
        });
    }
    void init()
    {
        step("init", [](tree_copy &t) {
            gbt_root_init(t.root());
            return std::uintptr_t{0};
        });
    }
    void zero_root()
    {
        step("zero-filled root record", [](tree_copy &t) {
            t.zero_root();
            return std::uintptr_t{0};
        });
    }
    void build(std::size_t first, std::size_t count)
    {
        step("build " + std::to_string(count), [first, count](tree_copy &t) {
            std::vector<gbt_node *> nodes;
            for (std::size_t i = first; i < first + count; ++i) {
                nodes.push_back(t.node(i));
            }
            return std::uintptr_t(gbt_build_sorted(t.root(), nodes.data(), static_cast<std::uint32_t>(count),
                                                   comparator_log::compare));
        });
    }
    void suspend()
    {
        step("suspend", [](tree_copy &t) {
            gbt_suspend_rebalancing(t.root());
            return std::uintptr_t{0};
        });
    }
    void resume()
    {
        step("resume", [](tree_copy &t) {
            gbt_resume_rebalancing(t.root());
            return std::uintptr_t{0};
        });
    }

    static std::uintptr_t encode(const tree_copy &t, const gbt_node *node)
    {
        return static_cast<std::uintptr_t>(t.index_of(reinterpret_cast<std::uintptr_t>(node)) + 2);
    }
};

struct script_case {
    const char *name;
    std::size_t n;
    void (*run)(script_runner &r);
    bool weight_counted = true; // false: treeweight is one below the truth
};

// A scapegoat whose sibling is `sibling` (a shape text), grown while
// suspended, then the insertion below it that rebuilds it.
inline void rebuild_over(script_runner &r, const std::string &sibling, std::int64_t slack = 0)
{
    const shape_tree fixture(scapegoat_at_top(sibling, 12, slack), {.stride = 10});
    ASSERT_LT(fixture.size(), r.size());
    r.suspend();
    for (const item *it : fixture.preorder())
        r.insert(static_cast<std::size_t>(it->key / 10 - 1));
    r.resume();
    r.insert(fixture.size(), "insert, the scapegoat on top");
}

// A left spine of `spine` two-child nodes as the sibling.
inline void rebuild_over_spine(script_runner &r, int spine, std::int64_t slack = 0)
{
    rebuild_over(r, spine_text(spine), slack);
}

// A left spine described from the top, one node per character: '2' with a
// right leaf child, '1' without one; its lowest node is a leaf.
inline std::string left_spine_text(const std::string &pattern)
{
    std::string text = "o";
    for (auto c = pattern.rbegin(); c != pattern.rend(); ++c)
        text = node_text(text, *c == '2' ? "o" : "-");
    return text;
}

inline std::vector<std::size_t> shuffled(std::size_t first, std::size_t count, std::uint64_t seed)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = first + i;
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

const script_case scripts[] = {
    // Rebuilds at the right edge up to the whole tree, past the collected
    // run's capacity: the walk again, in blocks.
    {"ascending insertions", 1500,
     [](script_runner &r) {
         for (std::size_t i = 0; i < r.size(); ++i)
             r.insert(i);
     }},
    {"descending insertions", 1500,
     [](script_runner &r) {
         for (std::size_t i = r.size(); i-- > 0;)
             r.insert(i);
     }},
    {"random insertions, then above the maximum", 2200,
     [](script_runner &r) {
         for (std::size_t i : shuffled(0, r.size() / 2, 5))
             r.insert(i);
         for (std::size_t i = r.size() / 2; i < r.size(); ++i)
             r.insert(i, "append");
     }},
    // Insert a new maximum, delete the minimum: rebuilds at the right edge of
    // a tree whose left edge shrinks; then the global rebuild of deletions.
    {"sliding window, then deletions down to a global rebuild", 1600,
     [](script_runner &r) {
         for (std::size_t i = 0; i < 600; ++i)
             r.insert(i);
         for (std::size_t i = 600; i < r.size(); ++i) {
             r.insert(i);
             r.erase(i - 600);
         }
         for (std::size_t i : shuffled(r.size() - 600, 590, 9))
             r.erase(i);
         for (int round = 0; round < 120; ++round) {
             r.erase(r.size() - 1);
             r.insert(r.size() - 1);
         }
     }},
    // Every weight the exact route folds by: the true one, smaller, larger,
    // one, zero and negative, on random trees around the block sizes.
    {"rebuilds with every kind of weight", 2100,
     [](script_runner &r) {
         for (std::size_t count :
              {1u, 2u, 3u, 7u, 100u, 510u, 511u, 512u, 1023u, 1024u, 1025u, 2047u, 2100u}) {
             r.init();
             r.suspend();
             for (std::size_t i : shuffled(0, count, count))
                 r.insert(i);
             r.resume();
             const auto w = static_cast<std::int64_t>(count + 1);
             for (std::int64_t weight : {w - 1, w / 2, std::int64_t{2}, std::int64_t{1}, std::int64_t{0},
                                         std::int64_t{-3}, w + 1000, w})
                 r.balance(weight);
         }
     }},
    {"bulk builds around the block sizes", 3100,
     [](script_runner &r) {
         for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 511u, 512u, 1022u, 1023u, 1024u, 1025u, 1535u,
                                   2047u, 2048u, 3001u}) {
             r.init();
             r.build(r.size() - count, count);
             r.insert(0, "insert after build");
         }
     }},
    // A scapegoat whose sibling turns left at 32 nodes with two children:
    // exactly the direct walk's capacity and the counting stack's, so neither
    // route gives up or spills (no trace record on either).
    {"a sibling that fills the walks' stacks", 400, [](script_runner &r) { rebuild_over_spine(r, 33); }},
    // The same two with the top one lighter than its entry: a process without
    // a host threads the sibling as it counts it (knowing the top qualifies),
    // and traces past the counting stack as subtree_weight does.
    {"a sibling that fills the walks' stacks, the top sure to qualify", 400,
     [](script_runner &r) { rebuild_over_spine(r, 33, 1); }},
    {"a sibling past the walks' stacks, the top sure to qualify", 400,
     [](script_runner &r) { rebuild_over_spine(r, 40, 1); }},
    // Paths of 33 left turns and more, of which only those at nodes with two
    // children fill subtree_weight's stack: 32 of them (no trace), then 33
    // reached only well past the 33rd turn (traced).
    {"siblings with left turns at one-child nodes, the top sure to qualify", 400,
     [](script_runner &r) {
         rebuild_over(r, left_spine_text("1" + std::string(32, '2')), 1);
         r.init();
         rebuild_over(r, left_spine_text(std::string(10, '1') + std::string(33, '2')), 1);
     }},
    // treeweight one below the truth: a top that may not qualify (it does
    // not, where the tree weighs exactly its entry), and rebuilds that
    // cannot know it in advance.
    {"ascending insertions into a zero-filled root record", 3000,
     [](script_runner &r) {
         r.zero_root();
         for (std::size_t i = 0; i < r.size(); ++i)
             r.insert(i);
     },
     false},
    // Grown while suspended: a scapegoat whose sibling turns left at 40 nodes
    // with two children, too deep for the direct walk and past the counting
    // stack (traced once); then a descending chain too deep for the
    // insertion path, rebuilt whole.
    {"subtrees too deep for the direct walks", 400,
     [](script_runner &r) {
         rebuild_over_spine(r, 40);
         r.init();
         r.suspend();
         for (std::size_t i = 200; i-- > 100;)
             r.insert(i);
         r.resume();
         r.insert(99, "insert below the chain");
         r.insert(98);
     }},
};

// Pre-order of a perfectly balanced subtree over the items first ..
// first + count - 1, appended to `out`.
inline void balanced_preorder(std::size_t first, std::size_t count, std::vector<std::size_t> &out)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{first, count}};
    while (!ranges.empty()) {
        const auto [f, c] = ranges.back();
        ranges.pop_back();
        if (c == 0)
            continue;
        const std::size_t middle = f + c / 2;
        out.push_back(middle);
        ranges.push_back({middle + 1, f + c - middle - 1});
        ranges.push_back({f, middle - f});
    }
}

// The items of scapegoat_at_top(blob of `sibling` nodes, depth, slack) in
// pre-order, by index: the sibling 0 .. sibling - 1, the top, then each
// node r1, r2, .. of the right path after its left subtree. The new largest
// node, which lands at `depth`, is the item after the last of them. For
// trees too large for shape texts.
inline std::vector<std::size_t> scapegoat_at_top_preorder(std::int64_t sibling, int depth, std::int64_t slack)
{
    std::vector<std::int64_t> blob(static_cast<std::size_t>(depth - 1), 0);
    std::int64_t w = 2;
    for (int i = depth - 2; i >= 2; --i) {
        const std::int64_t b = std::max<std::int64_t>(1, min_weight_for_depth[depth - i] - w);
        blob[static_cast<std::size_t>(i)] = b - 1;
        w += b;
    }
    blob[1] = min_weight_for_depth[depth] - 1 - slack - (sibling + 1) - w - 1;
    std::vector<std::size_t> order;
    const auto top = static_cast<std::size_t>(sibling);
    order.push_back(top);
    balanced_preorder(0, top, order);
    std::size_t next = top + 1;
    for (int i = 1; i <= depth - 2; ++i) {
        const auto b = static_cast<std::size_t>(blob[static_cast<std::size_t>(i)]);
        order.push_back(next + b); // r_i, after its left subtree in order
        balanced_preorder(next, b, order);
        next += b + 1;
    }
    return order;
}

// Scripts too large for the three-copy routes test, whose exact route logs
// every access: only in the comparison of processes.
inline void rebuild_over_a_million(script_runner &r, std::int64_t sibling)
{
    const std::vector<std::size_t> order = scapegoat_at_top_preorder(sibling, 28, 1);
    if (order.size() + 64 > r.size() || order.size() < 1000000)
        throw std::logic_error("rebuild_over_a_million: " + std::to_string(order.size()) + " nodes");
    r.suspend();
    for (std::size_t i : order)
        r.insert(i, "suspended insert");
    r.resume();
    r.insert(order.size(), "insert, the scapegoat on top");
    for (std::size_t i = order.size() + 1; i < r.size(); ++i)
        r.insert(i, "append");
    r.balance(static_cast<std::int64_t>(r.size()) + 1);
}

const script_case large_scripts[] = {
    {"a scapegoat of a million nodes", 1048640, [](script_runner &r) { rebuild_over_a_million(r, 400000); }},
};

// Runs a script on one copy, and sums up each block of 64 steps in one line:
// a hash of what every step returned, the comparator calls it made and the
// trace records it left, and at checkpoints one of the whole tree, node for
// node (every block of a small copy; of a large one, where the step count is
// a power of two, and at the end). Two processes that print the same lines
// for a script gave the same results, calls and traces at every step, and
// the same tree at every checkpoint.
class digest_runner : public script_runner {
public:
    // `around(run)` calls run() for each step; `traces`: the trace records
    // of the process so far.
    digest_runner(std::size_t n, placement where, std::function<void(const std::function<void()> &)> around,
                  const std::size_t &traces)
        : copy_(n, std::move(where)), around_(std::move(around)), traces_(traces)
    {
    }

    void step(const std::string &what, const operation &op) override
    {
        comparator_log log;
        const std::size_t before = traces_;
        std::uintptr_t returned = 0;
        around_([&] { returned = op(copy_); });
        mix(returned);
        for (const call &c : log.calls()) {
            mix(static_cast<std::uint64_t>(c.first));
            mix(static_cast<std::uint64_t>(c.second));
        }
        mix(traces_ - before);
        if (block_first_.empty())
            block_first_ = what;
        if (++steps_ % 64 == 0)
            end_block(false);
    }
    std::size_t size() const override { return copy_.size(); }

    // The lines, the last block's included.
    std::vector<std::string> finish()
    {
        end_block(true);
        return lines_;
    }

private:
    void mix(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xff;
            hash_ *= 0x100000001b3u;
        }
    }

    void end_block(bool last)
    {
        std::string line =
            "steps to " + std::to_string(steps_) + " from \"" + block_first_ + "\": " + std::to_string(hash_);
        const bool checkpoint = copy_.size() <= 4096 || (steps_ & (steps_ - 1)) == 0;
        if (last || checkpoint) {
            const std::uint64_t saved = hash_;
            hash_ = 0xcbf29ce484222325u;
            for (std::int64_t v : copy_.links())
                mix(static_cast<std::uint64_t>(v));
            line += ", tree " + std::to_string(hash_);
            hash_ = saved;
        }
        lines_.push_back(line);
        block_first_.clear();
        hash_ = 0xcbf29ce484222325u;
    }

    tree_copy copy_;
    std::function<void(const std::function<void()> &)> around_;
    const std::size_t &traces_;
    std::size_t steps_ = 0;
    std::string block_first_;
    std::uint64_t hash_ = 0xcbf29ce484222325u;
    std::vector<std::string> lines_;
};

// Every script by name, the large ones included.
inline const script_case *find_script(const std::string &name)
{
    for (const script_case &c : scripts)
        if (name == c.name)
            return &c;
    for (const script_case &c : large_scripts)
        if (name == c.name)
            return &c;
    return nullptr;
}

} // namespace vorbel_test

#endif
