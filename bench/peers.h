// Adapters of the peer structures, each in the fp regime (the out-of-line
// comparator of fp_compare.cpp through a function pointer) and, where the
// structure can inline one, the inline regime (its natural comparator on the
// key, visible to the compiler).
#ifndef VORBEL_BENCH_PEERS_H
#define VORBEL_BENCH_PEERS_H

#include <absl/container/btree_map.h>
#include <bsd/sys/tree.h>
#include <glib.h>

#include <boost/intrusive/avl_set.hpp>
#include <boost/intrusive/bs_set.hpp>
#include <boost/intrusive/set.hpp>
#include <boost/intrusive/sg_set.hpp>
#include <boost/intrusive/splay_set.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "adapter.h"
#include "fp_compare.h"
#include "records.h"

namespace bench {

// Sorted input of the structures that build from record pointers.
template <class R>
struct RecordRun {
    R *const *records;
    std::size_t count;
};

// ---- Boost.Intrusive -----------------------------------------------------------

namespace bi = boost::intrusive;

template <class Hook>
struct BoostRecord {
    std::uint64_t key;
    Hook hook;
};

struct BoostFpLess {
    template <class R>
    bool operator()(const R &a, const R &b) const
    {
        return g_record_cmp(&a, &b) < 0;
    }
};
struct BoostInlineLess {
    template <class R>
    bool operator()(const R &a, const R &b) const
    {
        return a.key < b.key;
    }
};

using BsHook = bi::bs_set_member_hook<bi::link_mode<bi::normal_link>>;
using RbHook = bi::set_member_hook<bi::link_mode<bi::normal_link>, bi::optimize_size<true>>;
using AvlHook = bi::avl_set_member_hook<bi::link_mode<bi::normal_link>, bi::optimize_size<true>>;
using BsRecord = BoostRecord<BsHook>;
using RbRecord = BoostRecord<RbHook>;
using AvlRecord = BoostRecord<AvlHook>;

template <class R, class H>
using BoostMember = bi::member_hook<R, H, &R::hook>;

template <class Less>
using BoostSg =
    bi::sg_set<BsRecord, BoostMember<BsRecord, BsHook>, bi::compare<Less>, bi::floating_point<true>>;
template <class Less>
using BoostRb = bi::set<RbRecord, BoostMember<RbRecord, RbHook>, bi::compare<Less>>;
template <class Less>
using BoostAvl = bi::avl_set<AvlRecord, BoostMember<AvlRecord, AvlHook>, bi::compare<Less>>;
template <class Less>
using BoostSplay = bi::splay_set<BsRecord, BoostMember<BsRecord, BsHook>, bi::compare<Less>>;
template <class Less>
using BoostBs = bi::bs_set<BsRecord, BoostMember<BsRecord, BsHook>, bi::compare<Less>>;

// The scapegoat tree's alpha for the depth bound 1.35 * log2(n):
// log2(1 / alpha) = 1 / 1.35.
inline const float sg_alpha = static_cast<float>(std::pow(2.0, -1.0 / 1.35));

template <class Set, class R, bool RebalanceAfterBuild = false>
struct BoostBase : DefaultRecords<R> {
    using Record = R;
    Set set;

    explicit BoostBase(std::size_t)
    {
        if constexpr (requires(Set & s) { s.balance_factor(0.75f); })
            set.balance_factor(sg_alpha);
    }
    void clear() { set.clear(); }
    bool insert(R *r) { return set.insert(*r).second; }
    // The checked hinted insertion (push_back, unchecked, is build_sorted's).
    bool insert_hinted(R *r) { return &*set.insert(set.cend(), *r) == r; }
    const R *find(std::uint64_t key)
    {
        R probe;
        probe.key = key;
        auto it = set.find(probe);
        return it == set.end() ? nullptr : &*it;
    }
    bool erase(std::uint64_t key)
    {
        R probe;
        probe.key = key;
        return set.erase(probe) != 0;
    }
    R *erase_first()
    {
        if (set.empty())
            return nullptr;
        R *first = &*set.begin();
        set.erase(set.begin());
        return first;
    }
    // The hook is the handle: no search.
    bool erase_record(R *r)
    {
        const std::size_t before = set.size();
        set.erase(set.iterator_to(*r));
        return set.size() + 1 == before;
    }
    std::size_t erase_every_other() { return erase_every_other_of(set); }
    // Boost's own merge (merge_unique; sg_set names it so, the others
    // merge): each source record in order, an insertion check in the
    // destination, then unlinked from the source and linked there.
    std::size_t merge_from(BoostBase &source)
    {
        const std::size_t before = set.size();
        if constexpr (requires { set.merge(source.set); })
            set.merge(source.set);
        else
            set.merge_unique(source.set);
        return set.size() - before;
    }
    // No split: unlinked at the iterator, each appended unchecked.
    std::size_t split_to(BoostBase &upper, const R &key)
    {
        std::size_t moved = 0;
        for (auto it = set.lower_bound(key); it != set.end(); ++moved) {
            R &r = *it;
            it = set.erase(it);
            upper.set.push_back(r);
        }
        return moved;
    }
    // No batch insertion: each record by itself (a hint would be wrong
    // nearly always, the batch being interleaved with the tree).
    std::size_t insert_sorted(RecordRun<R> &in)
    {
        std::size_t linked = 0;
        for (std::size_t i = 0; i < in.count; ++i)
            linked += set.insert(*in.records[i]).second;
        return linked;
    }
    std::size_t size() const { return set.size(); }
    template <class F>
    void walk(F &&f) const
    {
        for (const R &r : set)
            f(r);
    }
    using SortedInput = RecordRun<R>;
    static SortedInput sorted_input(R *const *sorted, std::size_t n) { return {sorted, n}; }
    // Boost's ordered-input path: push_back links each node at the end.
    void build_sorted(const SortedInput &in)
    {
        for (std::size_t i = 0; i < in.count; ++i)
            set.push_back(*in.records[i]);
        if constexpr (RebalanceAfterBuild)
            set.rebalance();
    }
    Shape shape()
    {
        using NT = typename Set::node_traits;
        auto header = set.end().pointed_node();
        return tree_shape(
            NT::get_parent(header), [](auto n) { return NT::get_left(n); },
            [](auto n) { return NT::get_right(n); });
    }
};

#define BENCH_TRAITS(NAME, REGIME, KIND, DYNAMIC, SWITCHABLE, HOOK)                                          \
    static constexpr Traits traits { NAME, REGIME, KIND, DYNAMIC, SWITCHABLE, HOOK }

struct BoostSgFp : BoostBase<BoostSg<BoostFpLess>, BsRecord> {
    BENCH_TRAITS("boost_sg", "fp", Kind::binary_tree, true, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};
struct BoostSgInline : BoostBase<BoostSg<BoostInlineLess>, BsRecord> {
    BENCH_TRAITS("boost_sg", "inline", Kind::binary_tree, true, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};
struct BoostRbFp : BoostBase<BoostRb<BoostFpLess>, RbRecord> {
    BENCH_TRAITS("boost_rb", "fp", Kind::binary_tree, true, true, sizeof(RbHook));
    using BoostBase::BoostBase;
};
struct BoostRbInline : BoostBase<BoostRb<BoostInlineLess>, RbRecord> {
    BENCH_TRAITS("boost_rb", "inline", Kind::binary_tree, true, true, sizeof(RbHook));
    using BoostBase::BoostBase;
};
struct BoostAvlFp : BoostBase<BoostAvl<BoostFpLess>, AvlRecord> {
    BENCH_TRAITS("boost_avl", "fp", Kind::binary_tree, true, true, sizeof(AvlHook));
    using BoostBase::BoostBase;
};
struct BoostAvlInline : BoostBase<BoostAvl<BoostInlineLess>, AvlRecord> {
    BENCH_TRAITS("boost_avl", "inline", Kind::binary_tree, true, true, sizeof(AvlHook));
    using BoostBase::BoostBase;
};
struct BoostSplayFp : BoostBase<BoostSplay<BoostFpLess>, BsRecord> {
    BENCH_TRAITS("boost_splay", "fp", Kind::binary_tree, true, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};
struct BoostSplayInline : BoostBase<BoostSplay<BoostInlineLess>, BsRecord> {
    BENCH_TRAITS("boost_splay", "inline", Kind::binary_tree, true, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};
// The unbalanced tree: push_back in order, then rebalance() (the twin of the
// sorted bulk build). Only its build is measured.
struct BoostBsFp : BoostBase<BoostBs<BoostFpLess>, BsRecord, true> {
    BENCH_TRAITS("boost_bs", "fp", Kind::binary_tree, false, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};
struct BoostBsInline : BoostBase<BoostBs<BoostInlineLess>, BsRecord, true> {
    BENCH_TRAITS("boost_bs", "inline", Kind::binary_tree, false, true, sizeof(BsHook));
    using BoostBase::BoostBase;
};

// ---- BSD <sys/tree.h> ----------------------------------------------------------

struct BsdRbRecord {
    std::uint64_t key;
    RB_ENTRY(BsdRbRecord) hook;
};
struct BsdSplayRecord {
    std::uint64_t key;
    SPLAY_ENTRY(BsdSplayRecord) hook;
};

template <class R>
inline int bsd_fp_cmp(const R *a, const R *b)
{
    return g_record_cmp(a, b);
}
template <class R>
inline int bsd_inline_cmp(const R *a, const R *b)
{
    return a->key < b->key ? -1 : a->key > b->key;
}

} // namespace bench

// The macros generate one set of functions per head type.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
// tree.h marks its static functions __unused, which libbsd leaves undefined.
#define __unused __attribute__((__unused__))
RB_HEAD(bsd_rb_fp, bench::BsdRbRecord);
RB_GENERATE_STATIC(bsd_rb_fp, bench::BsdRbRecord, hook, bench::bsd_fp_cmp)
RB_HEAD(bsd_rb_inline, bench::BsdRbRecord);
RB_GENERATE_STATIC(bsd_rb_inline, bench::BsdRbRecord, hook, bench::bsd_inline_cmp)
SPLAY_HEAD(bsd_splay_fp, bench::BsdSplayRecord);
SPLAY_PROTOTYPE(bsd_splay_fp, bench::BsdSplayRecord, hook, bench::bsd_fp_cmp)
SPLAY_GENERATE(bsd_splay_fp, bench::BsdSplayRecord, hook, bench::bsd_fp_cmp)
SPLAY_HEAD(bsd_splay_inline, bench::BsdSplayRecord);
SPLAY_PROTOTYPE(bsd_splay_inline, bench::BsdSplayRecord, hook, bench::bsd_inline_cmp)
SPLAY_GENERATE(bsd_splay_inline, bench::BsdSplayRecord, hook, bench::bsd_inline_cmp)
#undef __unused
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace bench {

// One family of tree.h macros (RB_ or SPLAY_) for one head type, as static
// functions for BsdTree; the members only one family has follow.
#define BENCH_BSD_OPS(OPS, FAMILY, HEAD, RECORD, NAME, REGIME, ...)                                          \
    struct OPS {                                                                                             \
        using Record = RECORD;                                                                               \
        using Head = HEAD;                                                                                   \
        static constexpr const char *name = NAME;                                                            \
        static constexpr const char *regime = REGIME;                                                        \
        static void init(Head *h) { FAMILY##_INIT(h); }                                                      \
        static Record *insert(Head *h, Record *r) { return FAMILY##_INSERT(HEAD, h, r); }                    \
        static Record *find(Head *h, Record *probe) { return FAMILY##_FIND(HEAD, h, probe); }                \
        static Record *remove(Head *h, Record *r) { return FAMILY##_REMOVE(HEAD, h, r); }                    \
        static Record *min(Head *h) { return FAMILY##_MIN(HEAD, h); }                                        \
        static Record *next([[maybe_unused]] Head *h, Record *r) /* RB_NEXT ignores h */                     \
        {                                                                                                    \
            return FAMILY##_NEXT(HEAD, h, r);                                                                \
        }                                                                                                    \
        static Record *root(Head *h) { return FAMILY##_ROOT(h); }                                            \
        static Record *left(Record *r) { return FAMILY##_LEFT(r, hook); }                                    \
        static Record *right(Record *r) { return FAMILY##_RIGHT(r, hook); }                                  \
        __VA_ARGS__                                                                                          \
    }

// The smallest record at or after a key: RB_NFIND (SPLAY_ has none).
#define BENCH_BSD_NFIND(HEAD)                                                                                \
    static Record *nfind(Head *h, Record *probe) { return RB_NFIND(HEAD, h, probe); }
BENCH_BSD_OPS(BsdRbFpOps, RB, bsd_rb_fp, BsdRbRecord, "bsd_rb", "fp", BENCH_BSD_NFIND(bsd_rb_fp));
BENCH_BSD_OPS(BsdRbInlineOps, RB, bsd_rb_inline, BsdRbRecord, "bsd_rb", "inline",
              BENCH_BSD_NFIND(bsd_rb_inline));
BENCH_BSD_OPS(BsdSplayFpOps, SPLAY, bsd_splay_fp, BsdSplayRecord, "bsd_splay", "fp");
BENCH_BSD_OPS(BsdSplayInlineOps, SPLAY, bsd_splay_inline, BsdSplayRecord, "bsd_splay", "inline");

// How a family deletes: RB_REMOVE unlinks a node found before, SPLAY_REMOVE
// takes a key record and returns it when it removed the equal node.
enum class BsdRemove { found_node, by_key };

// The adapter of both families; they differ in deletion only.
template <class Ops, BsdRemove Remove>
struct BsdTree : DefaultRecords<typename Ops::Record> {
    using Record = typename Ops::Record;
    static constexpr Traits traits{Ops::name, Ops::regime, Kind::binary_tree,
                                   true,      true,        sizeof(Record) - sizeof(std::uint64_t)};
    typename Ops::Head head;
    std::size_t count = 0;
    std::vector<Record *> scratch; // merge_from's source records
    explicit BsdTree(std::size_t n)
    {
        Ops::init(&head);
        scratch.reserve(n);
    }
    void clear()
    {
        Ops::init(&head);
        count = 0;
    }
    bool insert(Record *r)
    {
        const bool linked = Ops::insert(&head, r) == nullptr;
        count += linked;
        return linked;
    }
    const Record *find(std::uint64_t key)
    {
        Record probe;
        probe.key = key;
        return Ops::find(&head, &probe);
    }
    bool erase(std::uint64_t key)
    {
        Record probe;
        probe.key = key;
        if constexpr (Remove == BsdRemove::by_key) {
            const bool removed = Ops::remove(&head, &probe) != nullptr;
            count -= removed;
            return removed;
        } else {
            Record *found = Ops::find(&head, &probe);
            if (found == nullptr)
                return false;
            Ops::remove(&head, found);
            --count;
            return true;
        }
    }
    // RB_REMOVE unlinks the node; SPLAY_REMOVE of the minimum (splayed to
    // the top by SPLAY_MIN) finds it at the top.
    Record *erase_first()
    {
        Record *first = Ops::min(&head);
        if (first == nullptr)
            return nullptr;
        Ops::remove(&head, first);
        --count;
        return first;
    }
    // RB_REMOVE unlinks the record as it lies; SPLAY_REMOVE takes it as
    // its own key.
    bool erase_record(Record *r)
    {
        if constexpr (Remove == BsdRemove::by_key) {
            const bool removed = Ops::remove(&head, r) == r;
            count -= removed;
            return removed;
        } else {
            Ops::remove(&head, r);
            --count;
            return true;
        }
    }
    // The successor is found before the node goes.
    std::size_t erase_every_other()
    {
        std::size_t erased = 0;
        for (Record *r = Ops::min(&head); r != nullptr;) {
            Record *kept = Ops::next(&head, r);
            Ops::remove(&head, r);
            --count;
            ++erased;
            if (kept == nullptr)
                break;
            r = Ops::next(&head, kept);
        }
        return erased;
    }
    // No merge: the source's records listed in order and its head emptied,
    // which is cheaper than unlinking them one by one; each is then
    // inserted here, and one that finds its key here goes back into the
    // source.
    std::size_t merge_from(BsdTree &source)
    {
        scratch.clear();
        for (Record *r = Ops::min(&source.head); r != nullptr; r = Ops::next(&source.head, r))
            scratch.push_back(r);
        source.clear();
        std::size_t moved = 0;
        for (Record *r : scratch) {
            if (Ops::insert(&head, r) == nullptr)
                ++moved;
            else
                source.insert(r);
        }
        count += moved;
        return moved;
    }
    // No split: from RB_NFIND on, each record unlinked (its successor taken
    // first) and inserted into the upper tree, which has no hinted form.
    std::size_t split_to(BsdTree &upper, const Record &key) requires requires { Ops::nfind; }
    {
        std::size_t moved = 0;
        for (Record *r = Ops::nfind(&head, const_cast<Record *>(&key)); r != nullptr; ++moved) {
            Record *next = Ops::next(&head, r);
            Ops::remove(&head, r);
            upper.insert(r);
            r = next;
        }
        count -= moved;
        return moved;
    }
    std::size_t insert_sorted(RecordRun<Record> &in)
    {
        std::size_t linked = 0;
        for (std::size_t i = 0; i < in.count; ++i)
            linked += insert(in.records[i]);
        return linked;
    }
    std::size_t size() const { return count; }
    // The structure's own successor step (SPLAY_NEXT splays).
    template <class F>
    void walk(F &&f)
    {
        for (Record *r = Ops::min(&head); r != nullptr; r = Ops::next(&head, r))
            f(*r);
    }
    using SortedInput = RecordRun<Record>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n) { return {sorted, n}; }
    // No bulk interface: insertion in order.
    void build_sorted(const SortedInput &in)
    {
        for (std::size_t i = 0; i < in.count; ++i)
            insert(in.records[i]);
    }
    Shape shape() { return tree_shape(Ops::root(&head), Ops::left, Ops::right); }
};

using BsdRbFp = BsdTree<BsdRbFpOps, BsdRemove::found_node>;
using BsdRbInline = BsdTree<BsdRbInlineOps, BsdRemove::found_node>;
using BsdSplayFp = BsdTree<BsdSplayFpOps, BsdRemove::by_key>;
using BsdSplayInline = BsdTree<BsdSplayInlineOps, BsdRemove::by_key>;

// ---- GLib GTree (allocates its nodes; comparator always a function pointer) -----

struct GTreeFp : DefaultRecords<PlainRecord> {
    BENCH_TRAITS("gtree", "fp", Kind::binary_tree, true, false, 0);
    using Record = PlainRecord;
    GTree *tree;

    static GTree *make()
    {
        return g_tree_new_full(counting() ? bench_cmp_gtree_counted : bench_cmp_gtree, nullptr, nullptr,
                               nullptr);
    }
    explicit GTreeFp(std::size_t) : tree(make()) {}
    ~GTreeFp() { g_tree_destroy(tree); }
    GTreeFp(const GTreeFp &) = delete;
    GTreeFp &operator=(const GTreeFp &) = delete;
    // A new tree picks up the comparator in force.
    void clear()
    {
        g_tree_destroy(tree);
        tree = make();
    }
    bool insert(Record *r)
    {
        g_tree_insert(tree, r, r);
        return true;
    }
    const Record *find(std::uint64_t key)
    {
        Record probe{key};
        return static_cast<const Record *>(g_tree_lookup(tree, &probe));
    }
    bool erase(std::uint64_t key)
    {
        Record probe{key};
        return g_tree_remove(tree, &probe);
    }
    // GLib removes by key only: the first node's key.
    Record *erase_first()
    {
        GTreeNode *first = g_tree_node_first(tree);
        if (first == nullptr)
            return nullptr;
        auto *r = static_cast<Record *>(g_tree_node_value(first));
        g_tree_remove(tree, r);
        return r;
    }
    bool erase_record(Record *r) { return g_tree_remove(tree, r); }
    std::size_t size() const { return static_cast<std::size_t>(g_tree_nnodes(tree)); }
    template <class F>
    void walk(F &&f)
    {
        for (GTreeNode *n = g_tree_node_first(tree); n != nullptr; n = g_tree_node_next(n))
            f(*static_cast<const Record *>(g_tree_node_value(n)));
    }
    using SortedInput = RecordRun<Record>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n) { return {sorted, n}; }
    void build_sorted(const SortedInput &in)
    {
        for (std::size_t i = 0; i < in.count; ++i)
            g_tree_insert(tree, in.records[i], in.records[i]);
    }
    // GLib shows only the height.
    Shape shape()
    {
        Shape s;
        s.height = static_cast<std::uint64_t>(g_tree_height(tree));
        return s;
    }
};

// ---- std::set of record pointers (allocates its nodes) -----------------------------

struct StdFpLess {
    bool operator()(const PlainRecord *a, const PlainRecord *b) const { return g_record_cmp(a, b) < 0; }
};
struct StdInlineLess {
    bool operator()(const PlainRecord *a, const PlainRecord *b) const { return a->key < b->key; }
};

template <class Less>
struct StdSetBase : DefaultRecords<PlainRecord> {
    using Record = PlainRecord;
    std::set<Record *, Less> set;
    explicit StdSetBase(std::size_t) {}
    void clear() { set.clear(); }
    bool insert(Record *r) { return set.insert(r).second; }
    bool insert_hinted(Record *r) { return *set.emplace_hint(set.cend(), r) == r; }
    const Record *find(std::uint64_t key)
    {
        Record probe{key};
        auto it = set.find(&probe);
        return it == set.end() ? nullptr : *it;
    }
    bool erase(std::uint64_t key)
    {
        Record probe{key};
        return set.erase(&probe) != 0;
    }
    Record *erase_first()
    {
        if (set.empty())
            return nullptr;
        Record *first = *set.begin();
        set.erase(set.begin());
        return first;
    }
    // By key: the set holds pointers, and finding one takes a descent.
    bool erase_record(Record *r) { return set.erase(r) != 0; }
    std::size_t erase_every_other() { return erase_every_other_of(set); }
    // std::set::merge: each source node relinked where its insertion
    // position is, nothing allocated.
    std::size_t merge_from(StdSetBase &source)
    {
        const std::size_t before = set.size();
        set.merge(source.set);
        return set.size() - before;
    }
    // No split: node handles, extracted at the iterator and inserted with
    // the hint end(), where each belongs.
    std::size_t split_to(StdSetBase &upper, const Record &key)
    {
        std::size_t moved = 0;
        for (auto it = set.lower_bound(const_cast<Record *>(&key)); it != set.end(); ++moved) {
            auto next = std::next(it);
            upper.set.insert(upper.set.cend(), set.extract(it));
            it = next;
        }
        return moved;
    }
    // insert(first, last), which allocates a node for each record it links.
    std::size_t insert_sorted(RecordRun<Record> &in)
    {
        const std::size_t before = set.size();
        set.insert(in.records, in.records + in.count);
        return set.size() - before;
    }
    std::size_t size() const { return set.size(); }
    template <class F>
    void walk(F &&f) const
    {
        for (const Record *r : set)
            f(*r);
    }
    using SortedInput = RecordRun<Record>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n) { return {sorted, n}; }
    // Hinted insertion at the end: amortized constant for sorted input.
    void build_sorted(const SortedInput &in)
    {
        for (std::size_t i = 0; i < in.count; ++i)
            set.insert(set.end(), in.records[i]);
    }
    // libstdc++ keeps the tree private: no shape.
    Shape shape() { return {}; }
};

struct StdSetFp : StdSetBase<StdFpLess> {
    BENCH_TRAITS("std_set", "fp", Kind::binary_tree, true, true, 0);
    using StdSetBase::StdSetBase;
};
struct StdSetInline : StdSetBase<StdInlineLess> {
    BENCH_TRAITS("std_set", "inline", Kind::binary_tree, true, true, 0);
    using StdSetBase::StdSetBase;
};

// ---- Ceilings --------------------------------------------------------------------

// Key comparators of the ceilings: keys live in the structure itself, the
// fp comparator gets their addresses (a key is a valid record prefix).
struct KeyFpLess {
    bool operator()(const std::uint64_t &a, const std::uint64_t &b) const { return g_record_cmp(&a, &b) < 0; }
};
using KeyInlineLess = std::less<std::uint64_t>;

// absl::btree_map from key to record.
template <class Less>
struct AbslBase : DefaultRecords<PlainRecord> {
    using Record = PlainRecord;
    absl::btree_map<std::uint64_t, Record *, Less> map;
    explicit AbslBase(std::size_t) {}
    void clear() { map.clear(); }
    bool insert(Record *r) { return map.emplace(r->key, r).second; }
    bool insert_hinted(Record *r) { return map.emplace_hint(map.cend(), r->key, r)->second == r; }
    const Record *find(std::uint64_t key)
    {
        auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }
    bool erase(std::uint64_t key) { return map.erase(key) != 0; }
    Record *erase_first()
    {
        if (map.empty())
            return nullptr;
        Record *first = map.begin()->second;
        map.erase(map.begin());
        return first;
    }
    bool erase_record(Record *r) { return map.erase(r->key) != 0; }
    std::size_t erase_every_other() { return erase_every_other_of(map); }
    // btree_map::merge: each source entry inserted here and erased there.
    std::size_t merge_from(AbslBase &source)
    {
        const std::size_t before = map.size();
        map.merge(source.map);
        return map.size() - before;
    }
    // No split: the upper range copied with insert(first, last), appending
    // in order, then erased as one range, which frees whole nodes.
    std::size_t split_to(AbslBase &upper, const Record &key)
    {
        const auto first = map.lower_bound(key.key);
        const std::size_t before = map.size();
        upper.map.insert(first, map.end());
        map.erase(first, map.end());
        return before - map.size();
    }
    std::size_t insert_sorted(std::vector<std::pair<std::uint64_t, Record *>> &in)
    {
        const std::size_t before = map.size();
        map.insert(in.begin(), in.end());
        return map.size() - before;
    }
    std::size_t size() const { return map.size(); }
    template <class F>
    void walk(F &&f) const
    {
        for (const auto &entry : map)
            f(*entry.second);
    }
    using SortedInput = std::vector<std::pair<std::uint64_t, Record *>>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n)
    {
        SortedInput in(n);
        for (std::size_t i = 0; i < n; ++i)
            in[i] = {sorted[i]->key, sorted[i]};
        return in;
    }
    void build_sorted(const SortedInput &in) { map.insert(in.begin(), in.end()); }
    Shape shape() { return {}; }
};
struct AbslFp : AbslBase<KeyFpLess> {
    BENCH_TRAITS("absl_btree", "fp", Kind::btree, true, true, 0);
    using AbslBase::AbslBase;
};
struct AbslInline : AbslBase<KeyInlineLess> {
    BENCH_TRAITS("absl_btree", "inline", Kind::btree, true, true, 0);
    using AbslBase::AbslBase;
};

// Sorted array of keys with std::lower_bound, records alongside.
template <class Less>
struct SortedArrayBase : DefaultRecords<PlainRecord> {
    using Record = PlainRecord;
    std::vector<std::uint64_t> keys;
    std::vector<Record *> records;
    explicit SortedArrayBase(std::size_t n)
    {
        keys.reserve(n);
        records.reserve(n);
    }
    void clear()
    {
        keys.clear();
        records.clear();
    }
    const Record *find(std::uint64_t key) const
    {
        const Less less;
        auto it = std::lower_bound(keys.begin(), keys.end(), key, less);
        if (it == keys.end() || less(key, *it))
            return nullptr;
        return records[static_cast<std::size_t>(it - keys.begin())];
    }
    bool insert(Record *) { return false; }
    bool erase(std::uint64_t) { return false; }
    std::size_t size() const { return keys.size(); }
    template <class F>
    void walk(F &&f) const
    {
        for (const Record *r : records)
            f(*r);
    }
    using SortedInput = RecordRun<Record>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n) { return {sorted, n}; }
    void build_sorted(const SortedInput &in)
    {
        keys.resize(in.count);
        records.resize(in.count);
        for (std::size_t i = 0; i < in.count; ++i) {
            keys[i] = in.records[i]->key;
            records[i] = in.records[i];
        }
    }
    Shape shape() { return {}; }
};
struct SortedArrayFp : SortedArrayBase<KeyFpLess> {
    BENCH_TRAITS("sorted_array", "fp", Kind::array, false, true, 0);
    using SortedArrayBase::SortedArrayBase;
};
struct SortedArrayInline : SortedArrayBase<KeyInlineLess> {
    BENCH_TRAITS("sorted_array", "inline", Kind::array, false, true, 0);
    using SortedArrayBase::SortedArrayBase;
};

// Eytzinger (breadth-first) layout, 1-based, branch-free descent with
// prefetching four levels ahead; records alongside.
template <class Less>
struct EytzingerBase : DefaultRecords<PlainRecord> {
    using Record = PlainRecord;
    std::vector<std::uint64_t> keys{0};
    std::vector<Record *> records{nullptr};
    std::size_t count = 0;
    explicit EytzingerBase(std::size_t n)
    {
        keys.reserve(n + 1);
        records.reserve(n + 1);
    }
    void clear()
    {
        keys.resize(1);
        records.resize(1);
        count = 0;
    }
    // In-order successor in the implicit tree; 0 past the end.
    std::size_t first() const
    {
        std::size_t i = count ? 1 : 0;
        while (i != 0 && 2 * i <= count)
            i *= 2;
        return i;
    }
    std::size_t next(std::size_t i) const
    {
        if (2 * i + 1 <= count) {
            i = 2 * i + 1;
            while (2 * i <= count)
                i *= 2;
            return i;
        }
        while (i & 1)
            i >>= 1;
        return i >> 1;
    }
    const Record *find(std::uint64_t key) const
    {
        const Less less;
        const std::uint64_t *k = keys.data();
        std::size_t i = 1;
        while (i <= count) {
            __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(k) +
                                                              16 * i * sizeof(std::uint64_t)));
            i = 2 * i + static_cast<std::size_t>(less(k[i], key));
        }
        i >>= __builtin_ffsll(static_cast<long long>(~i));
        if (i == 0 || less(key, k[i]))
            return nullptr;
        return records[i];
    }
    bool insert(Record *) { return false; }
    bool erase(std::uint64_t) { return false; }
    std::size_t size() const { return count; }
    template <class F>
    void walk(F &&f) const
    {
        for (std::size_t i = first(); i != 0; i = next(i))
            f(*records[i]);
    }
    using SortedInput = RecordRun<Record>;
    static SortedInput sorted_input(Record *const *sorted, std::size_t n) { return {sorted, n}; }
    void build_sorted(const SortedInput &in)
    {
        count = in.count;
        keys.resize(count + 1);
        records.resize(count + 1);
        std::size_t r = 0;
        for (std::size_t i = first(); i != 0; i = next(i)) {
            keys[i] = in.records[r]->key;
            records[i] = in.records[r];
            ++r;
        }
    }
    Shape shape() { return {}; }
};
struct EytzingerFp : EytzingerBase<KeyFpLess> {
    BENCH_TRAITS("eytzinger", "fp", Kind::array, false, true, 0);
    using EytzingerBase::EytzingerBase;
};
struct EytzingerInline : EytzingerBase<KeyInlineLess> {
    BENCH_TRAITS("eytzinger", "inline", Kind::array, false, true, 0);
    using EytzingerBase::EytzingerBase;
};

} // namespace bench

#endif
