// The contract between the workload engine and one structure under test.
//
// An adapter wraps one structure in one comparator regime:
//   using Record;                           key first, then the hook (if any)
//   static constexpr Traits traits;
//   explicit Adapter(std::size_t n);
//   void clear();                           empty it (untimed)
//   bool insert(Record *);                  true when linked
//   const Record *find(std::uint64_t key);
//   bool erase(std::uint64_t key);
//   std::size_t size();
//   template <class F> void walk(F &&);     in order, f(const Record &)
//   static SortedInput sorted_input(Record *const *sorted, std::size_t n);
//   void build_sorted(const SortedInput &); from empty
//   Shape shape();                          binary trees only
// Optional: rebalance(), the structure's own operation that the variant
// lookups measure (own_operations), and walk_threaded(F), its own second walk
// (threaded_walk); bool insert_hinted(Record *), insertion with the position
// hint end() in the structure's own hinted form, true when linked
// (hinted_insertion: ascending insertion at the end); Record *erase_first(),
// which removes and returns the record of the smallest key, or NULL when
// empty (queue_operations: the timer queue and the sliding window);
// std::size_t erase_every_other(), which walks in order with the structure's
// own iterator and erases the first record and every second one after it
// where the iterator stands, returning how many (iterator_erasure); bool
// erase_record(Record *), which removes that linked record, reached by the
// structure's own handle where it has one (an iterator to the record, the
// record itself) and by its key otherwise, true when it removed it
// (handle_erasure: the fixed-timeout timer queue's cancellations); the
// record hooks of DefaultRecords (allocation, key access, transactions); and
// reset_access_counts() with add_access_counts(counters, operations), host
// accessor calls reported by the counting pass.
// The workloads on two trees (Content::pair) take, on a second adapter of
// the same type: std::size_t merge_from(A &source), which moves every record
// of source into this one except those whose key this one holds, which stay
// in source, returning how many moved (merging); std::size_t split_to(A
// &upper, const Record &key), which moves every record at or after key into
// the empty upper, returning how many (splitting); and std::size_t
// insert_sorted(SortedInput &), which links records in strictly ascending
// order, refusing those whose key it holds, returning how many it linked
// (batch_insertion). Each does it the structure's fastest way.
#ifndef VORBEL_BENCH_ADAPTER_H
#define VORBEL_BENCH_ADAPTER_H

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace bench {

enum class Kind { binary_tree, btree, array };

struct Traits {
    const char *name;
    const char *regime; // "fp" or "inline"
    Kind kind;
    bool dynamic;        // insert and delete available
    bool switchable;     // comparator switchable without rebuilding
    unsigned hook_bytes; // intrusive hook size; 0 when the structure allocates
};

struct Shape {
    bool valid = false;
    std::uint64_t height = 0;
    std::uint64_t depth_sum = 0; // top node at depth 1
    std::uint64_t nodes = 0;
};

// Height and depth sum of a binary tree, iteratively (splay trees may be
// paths of n nodes).
template <class Node, class Left, class Right>
Shape tree_shape(Node root, Left left, Right right)
{
    Shape shape;
    shape.valid = true;
    if (!root)
        return shape;
    std::vector<std::pair<Node, std::uint32_t>> stack;
    stack.emplace_back(root, 1);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++shape.nodes;
        shape.depth_sum += depth;
        shape.height = std::max<std::uint64_t>(shape.height, depth);
        if (Node l = left(node))
            stack.emplace_back(l, depth + 1);
        if (Node r = right(node))
            stack.emplace_back(r, depth + 1);
    }
    return shape;
}

// Records in ordinary memory; adapters for other memory override these.
template <class R>
struct DefaultRecords {
    static R *allocate_records(std::size_t count)
    {
        void *p = std::aligned_alloc(64, (count * sizeof(R) + 63) / 64 * 64);
        if (p == nullptr)
            throw std::bad_alloc();
        R *records = static_cast<R *>(p);
        for (std::size_t i = 0; i < count; ++i)
            new (&records[i]) R();
        return records;
    }
    static void release_records(R *records, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            records[i].~R();
        std::free(records);
    }
    static void set_key(R *record, std::uint64_t key) { record->key = key; }
    static std::uint64_t key_of(const R &record) { return record.key; }
    // Around every sequence of operations (timed batches included).
    void begin_batch() {}
    void end_batch() {}
};

// erase_every_other() of the structures whose erase(iterator) returns the
// successor: that one is kept, the loop's step passes it.
template <class Container>
std::size_t erase_every_other_of(Container &c)
{
    std::size_t erased = 0;
    for (auto it = c.begin(); it != c.end(); ++it) {
        it = c.erase(it);
        ++erased;
        if (it == c.end())
            break;
    }
    return erased;
}

// Structures with operations of their own beyond the common contract run the
// variant workloads too (Needs::own_operations, Needs::threaded_walk).
template <class A>
concept own_operations = requires(A &a)
{
    a.rebalance();
};

template <class A>
concept threaded_walk = requires(A &a, void (*f)(const typename A::Record &))
{
    a.walk_threaded(f);
};

// Structures that take a position hint on insertion.
template <class A>
concept hinted_insertion = requires(A &a, typename A::Record *r)
{
    {
        a.insert_hinted(r)
        } -> std::same_as<bool>;
};

// Structures that remove their smallest record in place run the queues.
template <class A>
concept queue_operations = requires(A &a)
{
    a.erase_first();
};

// Structures that remove a record they are handed.
template <class A>
concept handle_erasure = requires(A &a, typename A::Record *r)
{
    {
        a.erase_record(r)
        } -> std::same_as<bool>;
};

// Structures that merge, split, or insert an ascending batch (the workloads
// on two trees).
template <class A>
concept merging = requires(A &a)
{
    {
        a.merge_from(a)
        } -> std::same_as<std::size_t>;
};

template <class A>
concept splitting = requires(A &a, const typename A::Record &key)
{
    {
        a.split_to(a, key)
        } -> std::same_as<std::size_t>;
};

template <class A>
concept batch_insertion = requires(A &a, typename A::SortedInput &input)
{
    {
        a.insert_sorted(input)
        } -> std::same_as<std::size_t>;
};

// Structures that erase where their iterator stands.
template <class A>
concept iterator_erasure = requires(A &a)
{
    a.erase_every_other();
};

} // namespace bench

#endif
