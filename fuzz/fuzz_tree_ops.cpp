// Fuzz target: operation sequences on one tree, in every memory mode.
//
// Byte 0 picks the memory mode; the rest is a sequence of operations, each an
// opcode byte and its argument bytes (missing bytes read as 0). After every
// operation the tree is verified (structure, order, treeweight, depth bound
// or exact shape where they must hold) and every result is compared with an
// ordered map of the keys that should be in the tree. Any mismatch aborts.
//
// Memory modes: the root and 2 x 256 records in ordinary memory with no
// transaction; in the host's region, read directly or through the accessors,
// inside one transaction that is committed or aborted at the end (after an
// abort every byte must be as it was before the first operation); and two
// mixes of ordinary and region records. In the all-region modes the sequence
// may also commit and start again (a checkpoint) or abort back to the last
// checkpoint, so aborts land after any prefix of operations.
//
// Opcodes 240 and above merge, split and insert sorted batches, with a second
// tree in the same memory that is empty between operations.
//
// The comparing calls run in their plain form or, by opcode, in their _ctx
// form (whose comparator checks that it is handed the harness's context); a
// cursor positioned by a _ctx call keeps it for its steps and deletions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/item.h"
#include "support/shape.h"
#include "support/validator.h"
#include "vorbel/gbt.h"
#include "vorbel/standin_host.h"

namespace {

using vorbel_test::item;
using vorbel_test::plain_address;

constexpr std::size_t key_count = 256; // record keys 0, 2, ..., 510
constexpr std::size_t variants = 2;    // two records per key, for refused duplicates

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz_tree_ops: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

int context_tag; // the context of every _ctx call

std::int32_t compare_in_context(const gbt_node *a, const gbt_node *b, void *context)
{
    if (context != &context_tag)
        fail("a _ctx comparator was handed another context");
    return vorbel_test::compare_items(a, b);
}

#define CHECK(condition, what)                                                                               \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fail(std::string(what) + " (" #condition ")");                                                   \
    } while (0)

std::string key_text(const gbt_node *n)
{
    return n == nullptr ? "NULL" : std::to_string(vorbel_test::key_of(n));
}

#define CHECK_NODE(expected, actual, what)                                                                   \
    do {                                                                                                     \
        const gbt_node *e_ = (expected), *a_ = (actual);                                                     \
        if (e_ != a_)                                                                                        \
            fail(std::string(what) + ": expected " + key_text(e_) + ", got " + key_text(a_));                \
    } while (0)

struct mode {
    const char *name;
    bool root_in_region;
    bool records_in_region;
    vorbel_host_read_mode read;
    bool abort_at_end;
};

const mode modes[] = {
    {"ordinary", false, false, VORBEL_HOST_READ_DIRECT, false},
    {"region, direct reads, commit", true, true, VORBEL_HOST_READ_DIRECT, false},
    {"region, direct reads, abort", true, true, VORBEL_HOST_READ_DIRECT, true},
    {"region, mediated reads, commit", true, true, VORBEL_HOST_READ_MEDIATED, false},
    {"region, mediated reads, abort", true, true, VORBEL_HOST_READ_MEDIATED, true},
    {"ordinary root, region records, mediated", false, true, VORBEL_HOST_READ_MEDIATED, false},
    {"region root, ordinary records, direct", true, false, VORBEL_HOST_READ_DIRECT, false},
};
constexpr std::size_t mode_count = std::size(modes);

struct storage {
    gbt_root root;
    gbt_root side; // the other tree of merges and splits, empty between operations
    item records[key_count * variants];
};

class bytes {
public:
    bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class harness {
public:
    explicit harness(const mode &m) : m_(m)
    {
        if (m.root_in_region || m.records_in_region) {
            vorbel_host_region_reset();
            region_ = static_cast<storage *>(vorbel_host_region_alloc(sizeof(storage)));
            CHECK(region_ != nullptr, "region allocation");
        }
        storage *records_home = m.records_in_region ? plain_address(region_) : &ordinary_;
        for (std::size_t v = 0; v < variants; ++v)
            for (std::size_t k = 0; k < key_count; ++k)
                records_home->records[v * key_count + k].key = static_cast<std::int64_t>(2 * k);
        root_ = m.root_in_region ? &region_->root : &ordinary_.root;
        side_ = m.root_in_region ? &region_->side : &ordinary_.side;
        records_ = m.records_in_region ? region_->records : ordinary_.records;

        begin();
        gbt_root_init(root_);
        gbt_root_init(side_);
        if (uses_transactions()) {
            vorbel_host_commit();
            checkpoint_bytes_ = snapshot();
            begin();
        }
        verify_all("after gbt_root_init");
    }

    void run(bytes &in)
    {
        while (!in.done())
            step(in);
        finish();
    }

private:
    // ---- Memory and transactions -------------------------------------
    bool uses_transactions() const { return m_.root_in_region || m_.records_in_region; }
    bool all_in_region() const { return m_.root_in_region && m_.records_in_region; }
    void begin()
    {
        if (uses_transactions())
            vorbel_host_begin(m_.read);
    }
    std::vector<unsigned char> snapshot() const
    {
        const auto *b = reinterpret_cast<const unsigned char *>(plain_address(region_));
        return {b, b + sizeof(storage)};
    }
    const gbt_root &root_record() const { return *plain_address(root_); }
    gbt_node *node(std::size_t k, std::size_t v) const { return &records_[v * key_count + k].node; }
    const gbt_node &node_record(const gbt_node *n) const { return *plain_address(n); }

    // ---- The expected state ------------------------------------------
    std::map<std::int64_t, gbt_node *> expected_;
    bool suspended_ = false;
    std::uint32_t deletions_ = 0;
    // Whether the depth bound must hold: every change since the tree was
    // empty or last rebuilt whole was an insertion with rebalancing active.
    bool bounded_ = true;

    struct saved {
        std::map<std::int64_t, gbt_node *> expected;
        bool suspended;
        std::uint32_t deletions;
        bool bounded;
    };
    saved checkpoint_{{}, false, 0, true};
    std::vector<unsigned char> checkpoint_bytes_;

    // ---- Cursor --------------------------------------------------------
    enum class place { invalid, on_node, before_first, after_last };
    gbt_cursor cursor_{};
    place place_ = place::invalid;
    std::int64_t cursor_key_ = 0;

    void set_cursor(const gbt_node *n, place past)
    {
        if (n != nullptr) {
            place_ = place::on_node;
            cursor_key_ = vorbel_test::key_of(n);
        } else {
            place_ = past;
        }
        CHECK_NODE(n, gbt_cursor_node(&cursor_), "gbt_cursor_node");
    }

    // ---- Expected neighbours ------------------------------------------
    gbt_node *expected_at(std::int64_t key) const
    {
        const auto it = expected_.find(key);
        return it == expected_.end() ? nullptr : it->second;
    }
    gbt_node *expected_after(std::int64_t key) const
    {
        const auto it = expected_.upper_bound(key);
        return it == expected_.end() ? nullptr : it->second;
    }
    gbt_node *expected_before(std::int64_t key) const
    {
        const auto it = expected_.lower_bound(key);
        return it == expected_.begin() ? nullptr : std::prev(it)->second;
    }
    gbt_node *expected_lower_bound(std::int64_t key) const
    {
        const auto it = expected_.lower_bound(key);
        return it == expected_.end() ? nullptr : it->second;
    }
    gbt_node *expected_first() const { return expected_.empty() ? nullptr : expected_.begin()->second; }
    gbt_node *expected_last() const { return expected_.empty() ? nullptr : expected_.rbegin()->second; }

    // ---- Checks after every step --------------------------------------
    void verify_all(const char *after, bool perfect = false, std::optional<std::int64_t> weight = {})
    {
        vorbel_test::verify_options options;
        options.cmp = vorbel_test::compare_items;
        options.check_depth_bound = bounded_ && !suspended_;
        options.check_perfect_shape = perfect;
        if (const auto result = vorbel_test::check_tree(root_record(), options); !result)
            fail(std::string("invalid tree ") + after + ": " + result.fault);
        if (weight) {
            const auto shape = vorbel_test::expected_rebuild_shape(std::int64_t(expected_.size()), *weight);
            if (const auto result = vorbel_test::check_shape(root_record().root_node, shape); !result)
                fail(std::string("wrong shape ") + after + ": " + result.fault);
        }
        const gbt_root &r = root_record();
        CHECK(r.treeweight == expected_.size() + 1, after);
        CHECK(r.deletions == deletions_, after);
        CHECK((r.suspended != 0) == suspended_, after);
        // The in-order sequence is exactly the expected records.
        std::vector<const gbt_node *> stack;
        auto want = expected_.begin();
        for (const gbt_node *n = r.root_node; n != nullptr || !stack.empty();) {
            for (; n != nullptr; n = node_record(n).left)
                stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            CHECK(want != expected_.end(), after);
            CHECK_NODE(want->second, n, std::string("in-order record ") + after);
            ++want;
            n = node_record(n).right;
        }
        CHECK(want == expected_.end(), after);
    }

    // A write to the tree: cursors are invalid afterwards.
    void written() { place_ = place::invalid; }

    // ---- Operations -----------------------------------------------------
    void step(bytes &in)
    {
        const std::uint8_t op = in.next();
        const std::size_t k = in.next() % key_count;
        const auto key = static_cast<std::int64_t>(2 * k);
        // Probe keys: a record's key, or the odd key just below it.
        auto probe_key = [&](std::uint8_t b) { return static_cast<std::int64_t>(2 * k) - (b & 1); };
        if (op >= 240) // merges, splits and sorted batches
            return batch_step(op, k, in);
        switch (op % 24) {
        case 0:
        case 1: { // insertion (twice as often as the others)
            const std::size_t v = in.next() % variants;
            gbt_node *present = expected_at(key);
            gbt_node *offered =
                present == nullptr ? node(k, v) : (present == node(k, 0) ? node(k, 1) : node(k, 0));
            gbt_node *got = gbt_insert(root_, offered, vorbel_test::compare_items);
            written();
            const gbt_node &cleared = node_record(offered);
            if (present != nullptr) {
                CHECK_NODE(present, got, "gbt_insert of a duplicate returns the present node");
                CHECK(cleared.left == nullptr && cleared.right == nullptr, "refused node cleared");
            } else {
                CHECK_NODE(offered, got, "gbt_insert");
                expected_.emplace(key, offered);
                if (suspended_)
                    bounded_ = false;
            }
            verify_all("after gbt_insert");
            break;
        }
        case 2: { // deletion, with the global-rebuild rule
            const std::int64_t pk = probe_key(in.next());
            gbt_node *want = expected_at(pk);
            const gbt_node *got = gbt_delete(root_, plain_probe(pk), vorbel_test::compare_items);
            written();
            CHECK_NODE(want, got, "gbt_delete");
            removed(want != nullptr ? &pk : nullptr, true, "after gbt_delete");
            break;
        }
        case 3: { // lookup
            const std::int64_t pk = probe_key(in.next());
            CHECK_NODE(expected_at(pk), gbt_lookup(root_, plain_probe(pk), vorbel_test::compare_items),
                       "gbt_lookup");
            break;
        }
        case 4: { // next and previous by key
            const std::int64_t pk = probe_key(in.next());
            CHECK_NODE(expected_after(pk), gbt_get_next(root_, plain_probe(pk), vorbel_test::compare_items),
                       "gbt_get_next");
            CHECK_NODE(expected_before(pk), gbt_get_prev(root_, plain_probe(pk), vorbel_test::compare_items),
                       "gbt_get_prev");
            break;
        }
        case 5: { // threaded neighbours of a linked node
            if (expected_.empty())
                break;
            auto it = expected_.begin();
            std::advance(it, (in.next() | (std::size_t(k) << 8)) % expected_.size());
            CHECK_NODE(expected_after(it->first),
                       gbt_get_next_threaded(root_, it->second, vorbel_test::compare_items),
                       "gbt_get_next_threaded");
            CHECK_NODE(expected_before(it->first),
                       gbt_get_prev_threaded(root_, it->second, vorbel_test::compare_items),
                       "gbt_get_prev_threaded");
            break;
        }
        case 6: { // threaded neighbours of a free record that no node equals
            const std::int64_t pk = 2 * std::int64_t(k) - 1;
            item free_record{{nullptr, nullptr}, pk};
            CHECK_NODE(expected_after(pk),
                       gbt_get_next_threaded(root_, &free_record.node, vorbel_test::compare_items),
                       "gbt_get_next_threaded of a free record");
            CHECK_NODE(expected_before(pk),
                       gbt_get_prev_threaded(root_, &free_record.node, vorbel_test::compare_items),
                       "gbt_get_prev_threaded of a free record");
            break;
        }
        case 7: // ends and counters
            CHECK_NODE(expected_first(), gbt_get_first(root_), "gbt_get_first");
            CHECK_NODE(expected_last(), gbt_get_last(root_), "gbt_get_last");
            CHECK(gbt_size(root_) == expected_.size(), "gbt_size");
            CHECK(gbt_get_treeweight(root_) == expected_.size() + 1, "gbt_get_treeweight");
            CHECK((gbt_get_root_node(root_) == nullptr) == expected_.empty(), "gbt_get_root_node");
            break;
        case 8:
            gbt_suspend_rebalancing(root_);
            suspended_ = true;
            verify_all("after gbt_suspend_rebalancing");
            break;
        case 9:
            gbt_resume_rebalancing(root_);
            suspended_ = false;
            verify_all("after gbt_resume_rebalancing");
            break;
        case 10: { // rebuild with the true, a smaller or a larger weight
            const std::uint8_t how = in.next();
            const auto w = static_cast<std::int64_t>(expected_.size() + 1);
            std::int64_t weight = w;
            if (how % 3 == 1)
                weight = w - 1 - std::int64_t(in.next()) % (w + 3); // down to below zero
            else if (how % 3 == 2)
                weight = w + 1 + std::int64_t(in.next()) * std::int64_t(in.next() + 1);
            gbt_perfect_balance_root(root_, weight);
            written();
            bounded_ = weight >= w;
            verify_all("after gbt_perfect_balance_root", false, weight);
            break;
        }
        case 11:
            set_cursor(gbt_cursor_first(&cursor_, root_, vorbel_test::compare_items), place::after_last);
            CHECK_NODE(expected_first(), gbt_cursor_node(&cursor_), "gbt_cursor_first");
            break;
        case 12:
            set_cursor(gbt_cursor_last(&cursor_, root_, vorbel_test::compare_items), place::after_last);
            CHECK_NODE(expected_last(), gbt_cursor_node(&cursor_), "gbt_cursor_last");
            break;
        case 13: {
            const std::int64_t pk = probe_key(in.next());
            set_cursor(gbt_cursor_seek(&cursor_, root_, plain_probe(pk), vorbel_test::compare_items),
                       place::after_last);
            CHECK_NODE(expected_lower_bound(pk), gbt_cursor_node(&cursor_), "gbt_cursor_seek");
            break;
        }
        case 14:
        case 15: { // a few steps of the cursor
            if (place_ == place::invalid)
                break;
            const bool forward = op % 24 == 14;
            for (int s = 1 + in.next() % 4; s > 0; --s) {
                gbt_node *want = nullptr;
                place past = forward ? place::after_last : place::before_first;
                if (place_ == place::on_node)
                    want = forward ? expected_after(cursor_key_) : expected_before(cursor_key_);
                else if (place_ == place::before_first)
                    want = forward ? expected_first() : nullptr;
                else
                    want = forward ? nullptr : expected_last();
                if (want == nullptr && place_ != place::on_node)
                    past = place_; // stays past its end
                gbt_node *got = forward ? gbt_cursor_next(&cursor_) : gbt_cursor_prev(&cursor_);
                CHECK_NODE(want, got, forward ? "gbt_cursor_next" : "gbt_cursor_prev");
                set_cursor(got, past);
            }
            break;
        }
        case 16: { // bulk build into an empty tree, or its refusals
            const std::size_t count = in.next();
            const std::size_t stride = 1 + in.next() % 4;
            const std::uint8_t flags = in.next();
            std::vector<gbt_node *> nodes;
            for (std::size_t i = k; i < key_count && nodes.size() < count; i += stride)
                nodes.push_back(node(i, 0));
            const bool checked = (flags & 1) != 0;
            const bool shuffled = checked && (flags & 2) != 0 && nodes.size() >= 2;
            if (shuffled)
                std::swap(nodes[flags % nodes.size()], nodes[(flags / 4 + 1) % nodes.size()]);
            const bool disordered =
                shuffled && !std::is_sorted(nodes.begin(), nodes.end(), [](auto *a, auto *b) {
                    return vorbel_test::key_of(a) < vorbel_test::key_of(b);
                });
            const auto result = gbt_build_sorted(root_, nodes.data(), std::uint32_t(nodes.size()),
                                                 checked ? vorbel_test::compare_items : nullptr);
            written();
            const gbt_build_result want = !expected_.empty() ? GBT_BUILD_NOT_EMPTY
                                          : disordered       ? GBT_BUILD_NOT_ASCENDING
                                                             : GBT_BUILD_OK;
            CHECK(result == want, "gbt_build_sorted result");
            if (result == GBT_BUILD_OK) {
                for (gbt_node *n : nodes)
                    expected_.emplace(vorbel_test::key_of(n), n);
                deletions_ = 0;
                bounded_ = true;
            }
            verify_all("after gbt_build_sorted", result == GBT_BUILD_OK);
            break;
        }
        case 17: // checkpoint: commit, then start a new transaction
            if (!all_in_region())
                break;
            vorbel_host_commit();
            checkpoint_bytes_ = snapshot();
            checkpoint_ = {expected_, suspended_, deletions_, bounded_};
            begin();
            break;
        case 18: // abort back to the last checkpoint
            if (!all_in_region())
                break;
            vorbel_host_abort();
            CHECK(snapshot() == checkpoint_bytes_, "abort restores every byte since the checkpoint");
            expected_ = checkpoint_.expected;
            suspended_ = checkpoint_.suspended;
            deletions_ = checkpoint_.deletions;
            bounded_ = checkpoint_.bounded;
            written();
            begin();
            verify_all("after an abort to the checkpoint");
            break;
        case 19: // start over
            if (in.next() % 8 != 0)
                break;
            gbt_root_init(root_);
            written();
            expected_.clear();
            suspended_ = false;
            deletions_ = 0;
            bounded_ = true;
            verify_all("after gbt_root_init");
            break;
        case 20: { // the smallest or the largest node removed without a comparator
            const bool first = (in.next() & 1) != 0;
            gbt_node *want = first ? expected_first() : expected_last();
            const gbt_node *got = first ? gbt_delete_first(root_) : gbt_delete_last(root_);
            written();
            CHECK_NODE(want, got, first ? "gbt_delete_first" : "gbt_delete_last");
            std::int64_t key = want != nullptr ? vorbel_test::key_of(want) : 0;
            removed(want != nullptr ? &key : nullptr, want != nullptr, "after gbt_delete_first / _last");
            break;
        }
        case 21: { // deletion at the cursor, which lands on the successor
            if (place_ == place::invalid)
                break;
            gbt_node *want = place_ == place::on_node ? expected_at(cursor_key_) : nullptr;
            const std::int64_t key = cursor_key_;
            const gbt_node *got = gbt_cursor_delete(&cursor_);
            CHECK_NODE(want, got, "gbt_cursor_delete");
            if (want == nullptr) { // past an end: nothing changed
                CHECK(gbt_cursor_node(&cursor_) == nullptr, "gbt_cursor_delete past an end");
                break;
            }
            removed(&key, true, "after gbt_cursor_delete");
            set_cursor(gbt_cursor_node(&cursor_), place::after_last);
            CHECK_NODE(expected_after(key), gbt_cursor_node(&cursor_), "the cursor after gbt_cursor_delete");
            break;
        }
        case 22: { // inclusive bounds, plain or _ctx
            const std::int64_t pk = probe_key(in.next());
            const bool ctx = (in.next() & 1) != 0;
            const auto after = expected_.lower_bound(pk);
            const auto upto = expected_.upper_bound(pk);
            gbt_node *want_next = after == expected_.end() ? nullptr : after->second;
            gbt_node *want_prev = upto == expected_.begin() ? nullptr : std::prev(upto)->second;
            CHECK_NODE(
                want_next,
                ctx ? gbt_get_next_or_equal_ctx(root_, plain_probe(pk), compare_in_context, &context_tag)
                    : gbt_get_next_or_equal(root_, plain_probe(pk), vorbel_test::compare_items),
                "gbt_get_next_or_equal");
            CHECK_NODE(
                want_prev,
                ctx ? gbt_get_prev_or_equal_ctx(root_, plain_probe(pk), compare_in_context, &context_tag)
                    : gbt_get_prev_or_equal(root_, plain_probe(pk), vorbel_test::compare_items),
                "gbt_get_prev_or_equal");
            break;
        }
        case 23: // the _ctx forms of the other comparing calls
            context_step(in, k, key, probe_key(in.next()));
            break;
        }
    }

    // After a removal of *key (nullptr: none) by any kind of deletion: the
    // counters, and the global rebuild when the call may make it.
    void removed(const std::int64_t *key, bool may_rebuild, const char *after)
    {
        bool rebuilt = false;
        if (key != nullptr) {
            expected_.erase(*key);
            ++deletions_;
            bounded_ = false;
        }
        const auto w = static_cast<std::int64_t>(expected_.size() + 1);
        if (may_rebuild && !suspended_ && w >= 4 && std::int64_t(deletions_) > 10 * w) {
            deletions_ = 0;
            rebuilt = true;
            bounded_ = true;
        }
        verify_all(after, rebuilt);
    }

    void context_step(bytes &in, std::size_t k, std::int64_t key, std::int64_t pk)
    {
        switch (in.next() % 7) {
        case 0: { // insertion
            gbt_node *present = expected_at(key);
            gbt_node *offered =
                present == nullptr ? node(k, 0) : (present == node(k, 0) ? node(k, 1) : node(k, 0));
            gbt_node *got = gbt_insert_ctx(root_, offered, compare_in_context, &context_tag);
            written();
            CHECK_NODE(present != nullptr ? present : offered, got, "gbt_insert_ctx");
            if (present == nullptr) {
                expected_.emplace(key, offered);
                if (suspended_)
                    bounded_ = false;
            }
            verify_all("after gbt_insert_ctx");
            break;
        }
        case 1: { // deletion
            gbt_node *want = expected_at(pk);
            const gbt_node *got = gbt_delete_ctx(root_, plain_probe(pk), compare_in_context, &context_tag);
            written();
            CHECK_NODE(want, got, "gbt_delete_ctx");
            removed(want != nullptr ? &pk : nullptr, true, "after gbt_delete_ctx");
            break;
        }
        case 2:
            CHECK_NODE(expected_at(pk),
                       gbt_lookup_ctx(root_, plain_probe(pk), compare_in_context, &context_tag),
                       "gbt_lookup_ctx");
            CHECK_NODE(expected_after(pk),
                       gbt_get_next_ctx(root_, plain_probe(pk), compare_in_context, &context_tag),
                       "gbt_get_next_ctx");
            CHECK_NODE(expected_before(pk),
                       gbt_get_prev_ctx(root_, plain_probe(pk), compare_in_context, &context_tag),
                       "gbt_get_prev_ctx");
            break;
        case 3: { // threaded neighbours of a linked node
            if (expected_.empty())
                break;
            auto it = expected_.begin();
            std::advance(it, (std::size_t(pk + 1) | (k << 8)) % expected_.size());
            CHECK_NODE(expected_after(it->first),
                       gbt_get_next_threaded_ctx(root_, it->second, compare_in_context, &context_tag),
                       "gbt_get_next_threaded_ctx");
            CHECK_NODE(expected_before(it->first),
                       gbt_get_prev_threaded_ctx(root_, it->second, compare_in_context, &context_tag),
                       "gbt_get_prev_threaded_ctx");
            break;
        }
        case 4:
            set_cursor(gbt_cursor_first_ctx(&cursor_, root_, compare_in_context, &context_tag),
                       place::after_last);
            CHECK_NODE(expected_first(), gbt_cursor_node(&cursor_), "gbt_cursor_first_ctx");
            break;
        case 5:
            set_cursor(gbt_cursor_last_ctx(&cursor_, root_, compare_in_context, &context_tag),
                       place::after_last);
            CHECK_NODE(expected_last(), gbt_cursor_node(&cursor_), "gbt_cursor_last_ctx");
            break;
        case 6:
            set_cursor(
                gbt_cursor_seek_ctx(&cursor_, root_, plain_probe(pk), compare_in_context, &context_tag),
                place::after_last);
            CHECK_NODE(expected_lower_bound(pk), gbt_cursor_node(&cursor_), "gbt_cursor_seek_ctx");
            break;
        }
    }

    // ---- Merges, splits and sorted batches ---------------------------------
    // The documented crossover: m records joining n by insertion.
    static bool by_insertion(std::size_t n, std::size_t m)
    {
        std::size_t width = 0;
        for (std::size_t x = n + m; x != 0; x >>= 1)
            ++width;
        return n != 0 && m * width < 2 * (n + m);
    }
    // Records for the keys k, k + stride, ... (count of them): the one not in
    // the tree for a key it holds (a duplicate), else variant `v`.
    std::vector<gbt_node *> batch_of(std::size_t k, std::size_t count, std::size_t stride,
                                     std::size_t v) const
    {
        std::vector<gbt_node *> nodes;
        for (std::size_t i = k; i < key_count && nodes.size() < count; i += stride) {
            gbt_node *present = expected_at(std::int64_t(2 * i));
            nodes.push_back(present == nullptr      ? node(i, v)
                            : present == node(i, 0) ? node(i, 1)
                                                    : node(i, 0));
        }
        return nodes;
    }
    // The side tree's in-order records, which must be `want`, perfectly balanced.
    void verify_side(const std::vector<gbt_node *> &want, const char *after) const
    {
        vorbel_test::verify_options options;
        options.cmp = vorbel_test::compare_items;
        options.check_perfect_shape = true;
        if (const auto result = vorbel_test::check_tree(*plain_address(side_), options); !result)
            fail(std::string("invalid other tree ") + after + ": " + result.fault);
        CHECK(plain_address(side_)->deletions == 0, after);
        std::vector<gbt_node *> got;
        std::vector<const gbt_node *> stack;
        for (const gbt_node *n = plain_address(side_)->root_node; n != nullptr || !stack.empty();) {
            for (; n != nullptr; n = node_record(n).left)
                stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            got.push_back(const_cast<gbt_node *>(n));
            n = node_record(n).right;
        }
        CHECK(got == want, after);
    }
    // After a linear pass the tree is rebuilt whole; after the insertion
    // route it is as the insertions leave it.
    void joined(bool linear, const char *after)
    {
        if (linear) {
            deletions_ = 0;
            bounded_ = true;
        } else if (suspended_) {
            bounded_ = false;
        }
        verify_all(after, linear);
    }

    void batch_step(std::uint8_t op, std::size_t k, bytes &in)
    {
        const std::uint8_t flags = in.next();
        const bool ctx = (flags & 1) != 0;
        std::uint32_t count = 0;
        switch (op % 3) {
        case 0: { // merge of a tree of the given records into this one
            const std::size_t n = in.next();
            const std::size_t stride = 1 + in.next() % 4;
            const std::vector<gbt_node *> nodes = batch_of(k, n, stride, (flags >> 1) & 1);
            // The other tree grown by insertion in an order the flags pick.
            std::vector<gbt_node *> order = nodes;
            if (flags & 4)
                std::reverse(order.begin(), order.end());
            if (flags & 8)
                for (std::size_t i = 0; i + 1 < order.size(); i += 2)
                    std::swap(order[i], order[i + 1]);
            for (gbt_node *x : order)
                CHECK_NODE(x, gbt_insert(side_, x, vorbel_test::compare_items),
                           "gbt_insert into the other tree");
            const bool linear = !by_insertion(expected_.size(), nodes.size());
            const auto result = ctx ? gbt_merge_ctx(root_, side_, compare_in_context, &context_tag, &count)
                                    : gbt_merge(root_, side_, vorbel_test::compare_items, &count);
            written();
            CHECK(result == GBT_BATCH_OK, "gbt_merge result");
            std::vector<gbt_node *> stayed;
            for (gbt_node *x : nodes)
                if (!expected_.emplace(vorbel_test::key_of(x), x).second)
                    stayed.push_back(x);
            CHECK(count == nodes.size() - stayed.size(), "gbt_merge moved count");
            if (!nodes.empty()) {
                verify_side(stayed, "after gbt_merge");
                joined(linear, "after gbt_merge");
            } else {
                verify_all("after gbt_merge");
            }
            gbt_root_init(side_); // the duplicates are free again
            break;
        }
        case 1: { // split at a probe key; the upper part merged back or dropped
            const std::int64_t pk = static_cast<std::int64_t>(2 * k) - (flags & 2 ? 1 : 0);
            const gbt_node *probe = plain_probe(pk);
            const auto result =
                ctx ? gbt_split_ctx(root_, side_, probe, compare_in_context, &context_tag, &count)
                    : gbt_split(root_, side_, probe, vorbel_test::compare_items, &count);
            written();
            CHECK(result == GBT_BATCH_OK, "gbt_split result");
            std::vector<gbt_node *> upper;
            for (auto it = expected_.lower_bound(pk); it != expected_.end();)
                upper.push_back(it->second), it = expected_.erase(it);
            CHECK(count == upper.size(), "gbt_split moved count");
            verify_side(upper, "after gbt_split");
            joined(true, "after gbt_split");
            if (flags & 4) {
                gbt_root_init(side_); // dropped
                break;
            }
            const bool linear = !by_insertion(expected_.size(), upper.size());
            CHECK(gbt_merge(root_, side_, vorbel_test::compare_items, &count) == GBT_BATCH_OK,
                  "gbt_merge back");
            CHECK(count == upper.size(), "gbt_merge back moved count");
            for (gbt_node *x : upper)
                expected_.emplace(vorbel_test::key_of(x), x);
            if (!upper.empty())
                verify_side({}, "after gbt_merge back");
            if (!upper.empty())
                joined(linear, "after gbt_merge back");
            break;
        }
        case 2: { // a sorted batch, its duplicates refused, or out of order
            const std::size_t n = in.next();
            const std::size_t stride = 1 + in.next() % 4;
            std::vector<gbt_node *> nodes = batch_of(k, n, stride, (flags >> 1) & 1);
            const bool disorder = (flags & 4) != 0 && nodes.size() >= 2;
            if (disorder)
                std::swap(nodes[flags % nodes.size()], nodes[(flags / 8 + 1) % nodes.size()]);
            const bool disordered =
                disorder && !std::is_sorted(nodes.begin(), nodes.end(), [](auto *a, auto *b) {
                    return vorbel_test::key_of(a) < vorbel_test::key_of(b);
                });
            const bool linear = expected_.empty() || !by_insertion(expected_.size(), nodes.size());
            std::vector<gbt_node *> given = nodes;
            const auto result = ctx ? gbt_insert_sorted_ctx(root_, nodes.data(), std::uint32_t(nodes.size()),
                                                            compare_in_context, &context_tag, &count)
                                    : gbt_insert_sorted(root_, nodes.data(), std::uint32_t(nodes.size()),
                                                        vorbel_test::compare_items, &count);
            written();
            if (disordered) {
                CHECK(result == GBT_BATCH_NOT_ASCENDING && count == 0,
                      "gbt_insert_sorted of a disordered batch");
                CHECK(nodes == given, "a refused batch is left as it was");
                verify_all("after a refused gbt_insert_sorted");
                break;
            }
            CHECK(result == GBT_BATCH_OK, "gbt_insert_sorted result");
            std::vector<gbt_node *> refused;
            for (gbt_node *x : given)
                if (!expected_.emplace(vorbel_test::key_of(x), x).second)
                    refused.push_back(x);
            CHECK(count == refused.size(), "gbt_insert_sorted refused count");
            for (std::size_t i = 0; i < refused.size(); ++i) {
                CHECK_NODE(refused[i], nodes[i], "gbt_insert_sorted refused record");
                CHECK(node_record(refused[i]).left == nullptr && node_record(refused[i]).right == nullptr,
                      "refused record cleared");
            }
            if (!given.empty())
                joined(linear, "after gbt_insert_sorted");
            break;
        }
        }
    }

    // Probe records for keys: ordinary memory, as callers keep search keys.
    const gbt_node *plain_probe(std::int64_t key)
    {
        probe_ = {{nullptr, nullptr}, key};
        return &probe_.node;
    }

    void finish()
    {
        if (!uses_transactions())
            return;
        if (m_.abort_at_end) {
            vorbel_host_abort();
            CHECK(snapshot() == checkpoint_bytes_, "abort restores every byte since the last commit");
            expected_ = checkpoint_.expected;
            suspended_ = checkpoint_.suspended;
            deletions_ = checkpoint_.deletions;
            bounded_ = checkpoint_.bounded;
        } else {
            vorbel_host_commit();
        }
        verify_all("after the transaction ended");
    }

    const mode &m_;
    storage ordinary_{};
    storage *region_ = nullptr;
    gbt_root *root_ = nullptr;
    gbt_root *side_ = nullptr;
    item *records_ = nullptr;
    item probe_{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const mode &m = modes[data[0] % mode_count];
    bytes in(data + 1, size - 1);
    harness h(m);
    h.run(in);
    return 0;
}
