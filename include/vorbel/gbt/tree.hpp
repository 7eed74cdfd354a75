/*
 * libvorbel, C++ interface: the tree interface: the root records (owned or
 * borrowed), bulk_load_guard, basic_tree with its aliases vorbel::tree and
 * vorbel::tree_ref, erase_if and std::insert_iterator of a tree.
 *
 * A part of vorbel/gbt.hpp, the header users include; it needs the parts
 * before it there, and alone it stops with one #error.
 */
#ifndef VORBEL_GBT_TREE_HPP
#define VORBEL_GBT_TREE_HPP

#ifndef VORBEL_GBT_HPP
#error "vorbel/gbt/tree.hpp is a part of vorbel/gbt.hpp: include <vorbel/gbt.hpp>"
#else

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#if __cplusplus >= 202002L
#include <compare>
#endif

namespace vorbel {
VORBEL_DETAIL_MODE_BEGIN

// Tag for assign_sorted: trust the order instead of checking it.
struct trusted_order_t {
    explicit constexpr trusted_order_t() = default;
};
inline constexpr trusted_order_t trusted_order{};

// Tag for insert: a batch of records already in strictly ascending order.
struct ordered_unique_range_t {
    explicit constexpr ordered_unique_range_t() = default;
};
inline constexpr ordered_unique_range_t ordered_unique_range{};

namespace detail {

template <class>
constexpr bool always_false = false;

// Where a tree's root record lives.
//
// An owned root moves its contents (top node and counters) but keeps its
// own suspension: a bulk load, or a suspension through c_root(), belongs to
// the tree object, whose root record stays where it is. Contents grown while
// suspended that arrive in an active tree are rebuilt there perfectly
// balanced, as resuming would do.
class owned_root {
public:
    owned_root() noexcept { gbt_root_init(&root_); }
    owned_root(owned_root &&other) noexcept
    {
        gbt_root_init(&root_);
        take(other);
    }
    owned_root &operator=(owned_root &&other) noexcept
    {
        if (this != &other)
            take(other);
        return *this;
    }
    owned_root(const owned_root &) = delete;
    owned_root &operator=(const owned_root &) = delete;
    void swap(owned_root &other) noexcept
    {
        if (this == &other)
            return;
        const gbt_root mine = root_;
        receive(root_, other.root_);
        receive(other.root_, mine);
    }
    gbt_root *get() noexcept { return &root_; }
    const gbt_root *get() const noexcept { return &root_; }

private:
    // A root record is trivially relocatable: no node points to it.
    static void receive(gbt_root &to, const gbt_root &from) noexcept
    {
        to.root_node = from.root_node;
        to.treeweight = from.treeweight;
        to.deletions = from.deletions;
        if (to.suspended == 0 && from.suspended != 0)
            gbt_perfect_balance_root(&to, to.treeweight);
    }
    void take(owned_root &other) noexcept
    {
        receive(root_, other.root_);
        const bool suspended = other.root_.suspended != 0;
        gbt_root_init(&other.root_);
        if (suspended)
            gbt_suspend_rebalancing(&other.root_);
    }

    gbt_root root_;
};

class borrowed_root {
public:
    explicit borrowed_root(gbt_root &root) noexcept : root_(&root) {}
    gbt_root *get() const noexcept { return root_; }

private:
    gbt_root *root_;
};

} // namespace detail

// Suspends rebalancing while alive (see basic_tree::bulk_load); on leaving
// its scope, or at finish(), resumes it and rebuilds the whole tree
// perfectly balanced. Guards do not nest. The guard belongs to the tree
// object that made it and must not outlive it; moving that tree's contents
// elsewhere meanwhile is fine (they arrive rebuilt and active, see
// owned_root), and the guard then ends the load of what is left in it.
class [[nodiscard]] bulk_load_guard {
public:
    // On a root record alone, for C-level use.
    explicit bulk_load_guard(gbt_root *root) noexcept : bulk_load_guard(root, nullptr) {}
    bulk_load_guard(bulk_load_guard &&other) noexcept
        : root_(std::exchange(other.root_, nullptr)), changes_(std::exchange(other.changes_, nullptr))
    {
#if VORBEL_DETAIL_CHECKED >= 2
        validate_ = other.validate_;
        tree_ = other.tree_;
#endif
    }
    bulk_load_guard(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(const bulk_load_guard &) = delete;
    bulk_load_guard &operator=(bulk_load_guard &&) = delete;
    ~bulk_load_guard() { finish(); }

    void finish() noexcept
    {
        if (root_ == nullptr)
            return;
#if VORBEL_DETAIL_CHECKED >= 2
        if (validate_ != nullptr)
            validate_(tree_, true);
#endif
        gbt_resume_rebalancing(root_);
        gbt_perfect_balance_root(root_, gbt_get_treeweight(root_));
        if (changes_ != nullptr)
            changes_->bump();
        root_ = nullptr;
#if VORBEL_DETAIL_CHECKED >= 2
        if (validate_ != nullptr)
            validate_(tree_, false);
#endif
    }

private:
    template <class, class>
    friend class basic_tree;
    bulk_load_guard(gbt_root *root, detail::change_count *changes) noexcept : root_(root), changes_(changes)
    {
        gbt_suspend_rebalancing(root_);
    }

    gbt_root *root_;
    detail::change_count *changes_; // the tree object's, for its iterators
#if VORBEL_DETAIL_CHECKED >= 2
    // The tree object's gbt_check before resuming and after the final
    // rebuild; none for a guard on a root record alone.
    void (*validate_)(const void *tree, bool before) = nullptr;
    const void *tree_ = nullptr;
#endif
};

// The tree interface over a root record held by Holder. Use the aliases
// vorbel::tree (owns its root record) and vorbel::tree_ref (works on a root
// record stored elsewhere, e.g. in a C struct or a host's region).
//
// Every link of a record goes through link(), every unlink through
// unlinked(); assign_sorted, clear and clear_and_dispose are the bulk forms.
//
// Checked mode (VORBEL_CHECKED 1 or 2) adds, each before the call changes
// anything:
//  1. insert: the record is in no tree (check_unlinked);
//  2. erase / extract of an iterator, or of a range: the iterators are this
//     tree object's (check_own);
//  3. erase / extract of a linked vorbel::hook record: it is this tree's
//     (extract_record); assign_sorted: no record is another tree's;
// and keeps the hook state of vorbel::hook records: unlinked() marks each
// removed record, forget_all() every element a tree forgets (clear, the
// destructor, assignment over a tree, assign_sorted). With 2, every
// modifying call ends with gbt_check of the whole tree (checked_after) and,
// unless it forgets the former contents (clear, clear_and_dispose,
// assign_sorted), begins with one (checked_before), so that a tree broken
// between calls is reported as such, not blamed on the call.
template <class Traits, class Holder>
class basic_tree {
    using hooks = typename Traits::hooks;
    using T = typename Traits::value_type;
    using core = detail::tree_core<Traits>;
    static constexpr bool by_key = Traits::by_key;
    static constexpr int checked = detail::checked;
    static constexpr bool owned = std::is_same_v<Holder, detail::owned_root>;

    // Heterogeneous keys: key-extractor form, or a record comparator with
    // is_transparent; never a record or an iterator.
    template <class K>
    static constexpr bool is_key_arg = (by_key || Traits::transparent) &&
                                       !std::is_convertible_v<const K &, const T &> &&
                                       !detail::is_tree_iterator<std::decay_t<K>>::value;
    template <class K>
    using if_key = std::enable_if_t<is_key_arg<K>, int>;
    using op = detail::op;
    // Members that compare are noexcept when the comparator cannot throw
    // on their arguments (records, or a search key K and records).
    static constexpr bool nothrow = Traits::nothrow;
    template <class K>
    static constexpr bool nothrow_with = Traits::template nothrow_with<K>();

    // A linking operation given a const record (or a temporary).
    template <class U>
    static void refuse_const_record() noexcept
    {
        static_assert(detail::always_false<U>,
                      "a record is linked where it is and its hook written: a linking operation (insert) "
                      "takes a non-const record, T& or T*, never a const one or a temporary");
    }

public:
    using value_type = T;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using value_compare = typename Traits::compare_type;
    // The comparator of search keys: KeyCompare for key_of, else value_compare.
    using key_compare = typename detail::key_compare_of<value_compare>::type;
    using iterator = detail::tree_iterator<Traits, false>;
    using const_iterator = detail::tree_iterator<Traits, true>;
    using reverse_iterator = detail::tree_reverse_iterator<Traits, false>;
    using const_reverse_iterator = detail::tree_reverse_iterator<Traits, true>;
    // What a search key is, as std::set's key_type: T for a record
    // comparator (the same as value_type), the key for key_of.
    using key_type = typename detail::key_type_of<value_compare, T>::type;
    // The class of the hook subobject (gbt_node, vorbel::hook or a class
    // derived from it) and the library's node pointers (Boost.Intrusive's
    // names).
    using hook_type = typename hooks::type;
    using node_ptr = gbt_node *;
    using const_node_ptr = const gbt_node *;
    // What std::set's node handle is here: the record itself, which extract
    // unlinks and hands back and insert(node_type) links again (the tree
    // never owned it). nullptr is the empty handle.
    using node_type = T *;
    struct insert_return_type {
        iterator position;
        bool inserted;
        node_type node; // the record, when it was refused; else nullptr
    };

    // An empty tree (vorbel::tree), ordered by a default-constructed
    // comparator, by `compare`, or (key_of) by key_of(key_compare).
    basic_tree() = default;
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    explicit basic_tree(const value_compare &compare) noexcept(
        std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(compare)
    {
    }
    template <class H = Holder, class C = value_compare,
              std::enable_if_t<std::is_same_v<H, detail::owned_root> && detail::is_key_of<C>::value, int> = 0>
    explicit basic_tree(const key_compare &compare) noexcept(
        std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(value_compare(compare))
    {
    }
    // A view of the tree at `root`, which must be initialised (gbt_root_init)
    // and outlive this object (vorbel::tree_ref).
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::borrowed_root>, int> = 0>
    explicit basic_tree(gbt_root &root) noexcept : holder_(root)
    {
    }
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::borrowed_root>, int> = 0>
    basic_tree(gbt_root &root,
               const value_compare &compare) noexcept(std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(compare), holder_(root)
    {
    }
    template <
        class H = Holder, class C = value_compare,
        std::enable_if_t<std::is_same_v<H, detail::borrowed_root> && detail::is_key_of<C>::value, int> = 0>
    basic_tree(gbt_root &root,
               const key_compare &compare) noexcept(std::is_nothrow_copy_constructible_v<value_compare>)
        : core_(value_compare(compare)), holder_(root)
    {
    }

#if VORBEL_DETAIL_CHECKED
    // Checked mode: a tree of vorbel::hook records that forgets its elements
    // (an owned tree destroyed or assigned over) gives them back their
    // unlinked state first, so that they may be destroyed afterwards.
    basic_tree(const basic_tree &) = default;
    basic_tree(basic_tree &&other) noexcept(std::is_nothrow_move_constructible_v<core>)
        : core_((other.checked_before("basic_tree(basic_tree &&)"), std::move(other.core_))),
          holder_(std::move(other.holder_))
    {
        checked_after("basic_tree(basic_tree &&)");
    }
    basic_tree &operator=(const basic_tree &) = default;
    basic_tree &operator=(basic_tree &&other) noexcept(std::is_nothrow_move_assignable_v<core>)
    {
        other.checked_before("operator=(basic_tree &&)"); // this tree's contents are forgotten
        if constexpr (owned && hooks::is_hook) {
            if (this != &other && !empty()) {
                // The root record keeps its own suspension (owned_root).
                const bool active = holder_.get()->suspended == 0;
                forget_all();
                if (active)
                    gbt_resume_rebalancing(c_root());
            }
        }
        core_ = std::move(other.core_);
        holder_ = std::move(other.holder_);
        checked_after("operator=(basic_tree &&)");
        return *this;
    }
    ~basic_tree()
    {
        if constexpr (owned && hooks::is_hook)
            forget_all();
    }
#endif

    // ---- Capacity ---------------------------------------------------------
    bool empty() const noexcept { return core::top(c_root()) == nullptr; }
    size_type size() const noexcept { return core::size(c_root()); }
    static constexpr size_type max_size() noexcept { return GBT_BUILD_MAX_COUNT; }

    // ---- Iteration (ascending) ------------------------------------------
    iterator begin() noexcept { return first<false>(); }
    const_iterator begin() const noexcept { return first<true>(); }
    const_iterator cbegin() const noexcept { return first<true>(); }
    iterator end() noexcept { return at<false>(nullptr); }
    const_iterator end() const noexcept { return at<true>(nullptr); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return {last<false>(), typename reverse_iterator::on_element{}}; }
    const_reverse_iterator rbegin() const noexcept
    {
        return {last<true>(), typename const_reverse_iterator::on_element{}};
    }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    reverse_iterator rend() noexcept { return {at<false>(nullptr), typename reverse_iterator::on_element{}}; }
    const_reverse_iterator rend() const noexcept
    {
        return {at<true>(nullptr), typename const_reverse_iterator::on_element{}};
    }
    const_reverse_iterator crend() const noexcept { return rend(); }

    // ---- Modifiers --------------------------------------------------------
    // Links x, which must not be in any tree. On a duplicate returns the
    // present element and false, and x stays unlinked. May rebuild a subtree.
    std::pair<iterator, bool> insert(T &x) noexcept(nothrow)
    {
        checked_before("insert");
        gbt_node *offered = hooks::node(x);
        check_unlinked(offered, "insert");
        gbt_node *present = link(offered);
        return {at<false>(present), present == offered};
    }
    // The record x points to, as std::set's insert of a node handle: nullptr
    // (the empty handle) inserts nothing and gives {end(), false, nullptr};
    // a refused duplicate comes back in `node`.
    insert_return_type insert(node_type x) noexcept(nothrow)
    {
        if (x == nullptr)
            return {end(), false, nullptr};
        const std::pair<iterator, bool> result = insert(*x);
        return {result.first, result.second, result.second ? nullptr : x};
    }
    // The same next to `hint`, as std::set's insert(hint, x): a correct hint
    // (x orders just before *hint, or after the last element for end())
    // links x with no descent, at most two comparator calls (one for end()),
    // the rebuild it sets off aside, so that records loaded in order with
    // insert(end(), x) or std::inserter cost no descent. Any other hint
    // (wrong, of an iterator whose path a change made stale, or on the
    // library route, which takes none) costs those calls, then insert(x).
    // The tree is the same either way, node for node.
    iterator insert(const const_iterator &hint, T &x) noexcept(nothrow)
    {
        checked_before("insert");
        check_own(hint, "insert");
        gbt_node *offered = hooks::node(x);
        check_unlinked(offered, "insert");
        return at<false>(link_near(hint, offered));
    }
    iterator insert(const const_iterator &hint, node_type x) noexcept(nothrow)
    {
        if (x == nullptr)
            return end();
        return insert(hint, *x);
    }
    // Each record of [first, last): records, or pointers to records.
    template <class It>
    void insert(It first, It last)
    {
        for (; first != last; ++first)
            insert(*first);
    }
    // A sorted batch: links the records of nodes[0..count) (their nodes, as
    // tree_type::node_of(record) gives them; strictly ascending) in O(n +
    // count), as gbt_insert_sorted: a record equal to an element is refused,
    // and the refused ones are moved, in order, to nodes[0..refused) and left
    // unlinked. Returns how many were refused. Out of order (checked first,
    // count - 1 comparator calls; checked mode: reported as misuse), nothing
    // is linked and every record counts as refused, nodes[] unchanged. The
    // tree comes out perfectly balanced, except where the batch is small
    // enough to go by insertion (see gbt.h). Inline only with a comparator
    // that cannot throw; otherwise the C call, where a throw ends the
    // process: the merge relinks as it compares.
    size_type insert(ordered_unique_range_t, gbt_node **nodes, size_type count) noexcept
    {
        checked_before("insert(ordered_unique_range)");
        if constexpr (checked) {
            for (size_type i = 0; i < count; ++i)
                check_unlinked(nodes[i], "insert(ordered_unique_range)");
        }
        std::uint32_t refused = 0;
        const gbt_batch_result result =
            count > GBT_BUILD_MAX_COUNT
                ? GBT_BATCH_TOO_MANY
                : core_.insert_sorted(c_root(), nodes, static_cast<std::uint32_t>(count), &refused);
        if (result != GBT_BATCH_OK) {
            if constexpr (checked)
                misuse("insert(ordered_unique_range)", result == GBT_BATCH_NOT_ASCENDING
                                                           ? "batch not in strictly ascending order"
                                                           : "the tree would hold more than max_size()");
            return count;
        }
        core_.changed();
        if constexpr (checked) {
            for (std::uint32_t i = 0; i < refused; ++i)
                hooks::mark_unlinked(nodes[i]);
        }
        checked_after("insert(ordered_unique_range)");
        return refused;
    }
    // The same over a contiguous range of gbt_node * (array, std::vector,
    // std::array, span).
    template <class Range>
    size_type insert(ordered_unique_range_t tag, Range &nodes) noexcept
    {
        return insert(tag, std::data(nodes), std::size(nodes));
    }

    // Moves every element of `source` into this tree, except those equal to
    // an element here, which stay in source (as std::set::merge), ordered by
    // this tree's comparator: O(n + m), at most n + m - 1 comparator calls,
    // both trees perfectly balanced afterwards, or, for a source small
    // against this tree, each element inserted as insert() would (gbt.h,
    // gbt_merge). A tree merged with itself is left as it is. Iterators of
    // both trees are invalidated. Inline only with a comparator that cannot
    // throw (see insert(ordered_unique_range)).
    template <class H>
    void merge(basic_tree<Traits, H> &source) noexcept
    {
        if (source.c_root() == c_root())
            return;
        checked_before("merge");
        source.checked_before("merge");
        const gbt_batch_result result = core_.merge(c_root(), source.c_root(), nullptr);
        if constexpr (checked) {
            if (result != GBT_BATCH_OK)
                misuse("merge", "the tree would hold more than max_size()");
        }
        (void)result;
        core_.changed();
        source.core_.changed();
        checked_after("merge");
        source.checked_after("merge");
    }
    template <class H>
    void merge(basic_tree<Traits, H> &&source) noexcept
    {
        merge(source);
    }

    // Moves every element that does not order before `key` (a record, or a
    // key as for lower_bound) into a new tree, which it returns, with this
    // tree's comparator: both perfectly balanced, O(n), one descent of
    // comparator calls made before anything changes (an exception of the
    // comparator leaves the tree as it was). Owned trees (vorbel::tree).
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    basic_tree split(const T &key) noexcept(nothrow)
    {
        return split_at<&Traits::nodes>(hooks::node(key));
    }
    template <class K, class H = Holder,
              std::enable_if_t<is_key_arg<K> && std::is_same_v<H, detail::owned_root>, int> = 0>
    basic_tree split(const K &key) noexcept(nothrow_with<K>)
    {
        const detail::key_probe<K> probe(key);
        return split_at<&Traits::template key_first<K>>(&probe.node);
    }

    // Refused at compile time, with one message: the tree writes the hook of
    // the record it links, so a const record (perhaps in read-only memory)
    // or a temporary is never linked.
    std::pair<iterator, bool> insert(const T &x) noexcept
    {
        refuse_const_record<T>();
        (void)x;
        return {};
    }
    template <class U, std::enable_if_t<std::is_same_v<U, T>, int> = 0>
    insert_return_type insert(const U *x) noexcept
    {
        refuse_const_record<U>();
        (void)x;
        return {};
    }
    iterator insert(const const_iterator &hint, const T &x) noexcept
    {
        refuse_const_record<T>();
        (void)hint, (void)x;
        return {};
    }
    template <class U, std::enable_if_t<std::is_same_v<U, T>, int> = 0>
    iterator insert(const const_iterator &hint, const U *x) noexcept
    {
        refuse_const_record<U>();
        (void)hint, (void)x;
        return {};
    }

    // Unlinks the element equal to `key`; returns how many were unlinked (0
    // or 1). The element stays the caller's. May rebuild the whole tree.
    // Checked mode: a linked vorbel::hook record as `key` means that very
    // record, which must be this tree's (see extract_record).
    size_type erase(const T &key) noexcept(nothrow)
    {
        return remove_record<op::erase>(key) != nullptr ? 1 : 0;
    }
    template <class K, if_key<K> = 0>
    size_type erase(const K &key) noexcept(nothrow_with<K>)
    {
        return remove<op::erase>(key) != nullptr ? 1 : 0;
    }
    // Unlinks *pos by its position (no comparator call, unless the deletion
    // sets off a whole-tree rebuild or pos has no path yet) and returns the
    // element after it.
    iterator erase(iterator pos) noexcept
    {
        remove_at<op::erase>(pos, pos);
        return pos;
    }
    iterator erase(const const_iterator &pos) noexcept
    {
        iterator it = mutable_iterator(pos);
        remove_at<op::erase>(pos, it);
        return it;
    }
    // Unlinks [first, last), stepping along with the deletions.
    iterator erase(const const_iterator &first, const const_iterator &last) noexcept
    {
        return remove_range<op::erase>(first, last, [](T *) noexcept {});
    }
    // Unlinks the element equal to `key` and returns it, or nullptr.
    // Checked mode: as erase(key).
    T *extract(const T &key) noexcept(nothrow) { return remove_record<op::extract>(key); }
    template <class K, if_key<K> = 0>
    T *extract(const K &key) noexcept(nothrow_with<K>)
    {
        return remove<op::extract>(key);
    }
    // Unlinks *pos by its position, as erase(pos), and returns it.
    T *extract(const const_iterator &pos) noexcept
    {
        iterator it = mutable_iterator(pos);
        return remove_at<op::extract>(pos, it);
    }
    // As erase, then hands each unlinked element to dispose(T *), which may
    // destroy it (Boost.Intrusive's erase_and_dispose). An exception of the
    // disposer passes on, and leaves the tree valid: the element it was
    // given is unlinked, and in a range the later ones are still linked.
    template <class Disposer>
    iterator erase_and_dispose(const const_iterator &pos, Disposer dispose)
    {
        iterator it = mutable_iterator(pos);
        if (T *removed = remove_at<op::erase_and_dispose>(pos, it))
            dispose(removed);
        return it;
    }
    template <class Disposer>
    iterator erase_and_dispose(const const_iterator &first, const const_iterator &last, Disposer dispose)
    {
        return remove_range<op::erase_and_dispose>(first, last, dispose);
    }
    template <class Disposer>
    size_type erase_and_dispose(const T &key, Disposer dispose)
    {
        T *removed = remove_record<op::erase_and_dispose>(key);
        if (removed != nullptr)
            dispose(removed);
        return removed != nullptr ? 1 : 0;
    }
    template <class K, class Disposer, if_key<K> = 0>
    size_type erase_and_dispose(const K &key, Disposer dispose)
    {
        T *removed = remove<op::erase_and_dispose>(key);
        if (removed != nullptr)
            dispose(removed);
        return removed != nullptr ? 1 : 0;
    }
    // Unlink the smallest / largest element and return it; nullptr when
    // empty. No comparator call.
    T *pop_front() noexcept
    {
        checked_before("pop_front");
        T *removed = unlinked(core::erase_end(c_root(), true));
        checked_after("pop_front");
        return removed;
    }
    T *pop_back() noexcept
    {
        checked_before("pop_back");
        T *removed = unlinked(core::erase_end(c_root(), false));
        checked_after("pop_back");
        return removed;
    }

    // Forgets every element (their nodes are not touched; checked mode: a
    // vorbel::hook is given back its unlinked state, in O(n)) and makes the
    // tree empty with rebalancing active.
    void clear() noexcept
    {
        if constexpr (checked && hooks::is_hook)
            forget_all();
        gbt_root_init(c_root());
        core_.changed();
        checked_after("clear");
    }
    // Unlinks every element and hands it to dispose(T *), which may destroy
    // it but must not use the tree; then the tree is as after clear(). O(n)
    // in all, no comparator call and no stack: the tree is first turned into
    // a right chain, from which each removal takes the top, so that an
    // element is handed over only once the library is done with it.
    template <class Disposer>
    void clear_and_dispose(Disposer dispose) noexcept
    {
        gbt_root *root = c_root();
        gbt_suspend_rebalancing(root);     // no whole-tree rebuild between the removals
        gbt_perfect_balance_root(root, 1); // weight 1 folds nothing: all a right chain
        while (T *x = unlinked(gbt_delete_first(root)))
            dispose(x);
        if constexpr (checked) {
            gbt_root_init(c_root());
            core_.changed();
            checked_after("clear_and_dispose");
        } else {
            clear();
        }
    }

    // ---- Lookup -----------------------------------------------------------
    // `key` is a record (any object of T comparing equal) or, for the
    // key-extractor form and a transparent record comparator, a key. find
    // makes gbt_lookup's comparator calls, as a cursor seek: its iterator
    // has its path (erase(find(k)) descends once).
    iterator find(const T &key) noexcept(nothrow) { return find_at<false>(key); }
    const_iterator find(const T &key) const noexcept(nothrow) { return find_at<true>(key); }
    template <class K, if_key<K> = 0>
    iterator find(const K &key) noexcept(nothrow_with<K>)
    {
        return find_at<false>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator find(const K &key) const noexcept(nothrow_with<K>)
    {
        return find_at<true>(key);
    }
    bool contains(const T &key) const noexcept(nothrow) { return lookup<op::contains>(key) != nullptr; }
    template <class K, if_key<K> = 0>
    bool contains(const K &key) const noexcept(nothrow_with<K>)
    {
        return lookup<op::contains>(key) != nullptr;
    }
    size_type count(const T &key) const noexcept(nothrow)
    {
        return lookup<op::count>(key) != nullptr ? 1 : 0;
    }
    template <class K, if_key<K> = 0>
    size_type count(const K &key) const noexcept(nothrow_with<K>)
    {
        return lookup<op::count>(key) != nullptr ? 1 : 0;
    }
    // An iterator to x, which must be in this tree; no comparator call (its
    // first step finds the path with one descent).
    iterator iterator_to(T &x) noexcept { return at<false>(hooks::node(x)); }
    const_iterator iterator_to(const T &x) const noexcept
    {
        return at<true>(const_cast<gbt_node *>(hooks::node(x)));
    }

    // First element not ordering before key / first ordering after key.
    iterator lower_bound(const T &key) noexcept(nothrow) { return bound<false, false>(key); }
    const_iterator lower_bound(const T &key) const noexcept(nothrow) { return bound<true, false>(key); }
    iterator upper_bound(const T &key) noexcept(nothrow) { return bound<false, true>(key); }
    const_iterator upper_bound(const T &key) const noexcept(nothrow) { return bound<true, true>(key); }
    template <class K, if_key<K> = 0>
    iterator lower_bound(const K &key) noexcept(nothrow_with<K>)
    {
        return bound<false, false>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator lower_bound(const K &key) const noexcept(nothrow_with<K>)
    {
        return bound<true, false>(key);
    }
    template <class K, if_key<K> = 0>
    iterator upper_bound(const K &key) noexcept(nothrow_with<K>)
    {
        return bound<false, true>(key);
    }
    template <class K, if_key<K> = 0>
    const_iterator upper_bound(const K &key) const noexcept(nothrow_with<K>)
    {
        return bound<true, true>(key);
    }
    std::pair<iterator, iterator> equal_range(const T &key) noexcept(nothrow) { return range<false>(key); }
    std::pair<const_iterator, const_iterator> equal_range(const T &key) const noexcept(nothrow)
    {
        return range<true>(key);
    }
    template <class K, if_key<K> = 0>
    std::pair<iterator, iterator> equal_range(const K &key) noexcept(nothrow_with<K>)
    {
        return range<false>(key);
    }
    template <class K, if_key<K> = 0>
    std::pair<const_iterator, const_iterator> equal_range(const K &key) const noexcept(nothrow_with<K>)
    {
        return range<true>(key);
    }

    // ---- Comparison of trees ----------------------------------------------
    // As std::set's, element by element in order, with the elements compared
    // by the tree's ordering (the left operand's comparator object) where
    // std::set uses value_type's == and <: two trees are equal when they hold
    // as many elements and each compares equal (equivalent) to the other's
    // at its place; < is lexicographic. Records need no operator== or <, and
    // their hooks take no part. O(n), at most one comparison per element.
    template <class H>
    friend bool operator==(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return a.size() == b.size() && a.compare_elements(b, "operator==") == 0;
    }
    template <class H>
    friend bool operator!=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return !(a == b);
    }
    template <class H>
    friend bool operator<(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return a.compare_elements(b, "operator<") < 0;
    }
    template <class H>
    friend bool operator<=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return a.compare_elements(b, "operator<=") <= 0;
    }
    template <class H>
    friend bool operator>(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return a.compare_elements(b, "operator>") > 0;
    }
    template <class H>
    friend bool operator>=(const basic_tree &a, const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        return a.compare_elements(b, "operator>=") >= 0;
    }
#if __cplusplus >= 202002L
    template <class H>
    friend std::weak_ordering operator<=>(const basic_tree &a,
                                          const basic_tree<Traits, H> &b) noexcept(nothrow)
    {
        const int r = a.compare_elements(b, "operator<=>");
        return r < 0 ? std::weak_ordering::less
                     : (r == 0 ? std::weak_ordering::equivalent : std::weak_ordering::greater);
    }
#endif

    // ---- Balance and bulk building ---------------------------------------
    // Rebuilds the whole tree perfectly balanced (height ceil(log2(n + 1))),
    // in place, without comparator calls.
    void rebalance() noexcept
    {
        checked_before("rebalance");
        gbt_perfect_balance_root(c_root(), gbt_get_treeweight(c_root()));
        core_.changed();
        checked_after("rebalance");
    }

    // Suspends rebalancing until the returned guard goes out of scope (or its
    // finish()), which resumes it and rebuilds the whole tree:
    //   { auto guard = set.bulk_load(); for (item &i : many) set.insert(i); }
#if VORBEL_DETAIL_CHECKED >= 2
    bulk_load_guard bulk_load() noexcept
    {
        bulk_load_guard guard(c_root(), &core_.changes_);
        guard.validate_ = [](const void *tree, bool before) {
            const auto *t = static_cast<const basic_tree *>(tree);
            if (before)
                t->checked_before("bulk_load_guard::finish");
            else
                t->checked_after("bulk_load_guard::finish");
        };
        guard.tree_ = this;
        return guard;
    }
#else
    bulk_load_guard bulk_load() noexcept { return bulk_load_guard(c_root(), &core_.changes_); }
#endif

    // Replaces the contents by nodes[0..count), which must be in strictly
    // ascending order (checked with count - 1 comparator calls, nothing
    // linked on failure), in O(count): the perfectly balanced tree. The
    // former elements are forgotten, as by clear(). On failure the tree is
    // left empty.
    build_result assign_sorted(gbt_node *const *nodes, size_type count) noexcept(nothrow)
    {
        return build(nodes, count, true);
    }
    build_result assign_sorted(gbt_node *const *nodes, size_type count, trusted_order_t) noexcept
    {
        return build(nodes, count, false);
    }
    // The same over a contiguous range of gbt_node * (array, std::vector,
    // std::array, span), e.g. filled with tree_type::node_of(record).
    template <class Range>
    build_result assign_sorted(const Range &nodes) noexcept(nothrow)
    {
        return assign_sorted(std::data(nodes), std::size(nodes));
    }
    template <class Range>
    build_result assign_sorted(const Range &nodes, trusted_order_t t) noexcept
    {
        return assign_sorted(std::data(nodes), std::size(nodes), t);
    }

    // ---- Observers and the C level ----------------------------------------
    value_compare value_comp() const { return core_.compare(); }
    key_compare key_comp() const
    {
        if constexpr (by_key)
            return core_.compare().key_comp();
        else
            return core_.compare();
    }
    gbt_root *c_root() noexcept { return holder_.get(); }
    const gbt_root *c_root() const noexcept { return holder_.get(); }
    // The comparator this tree hands to the library: a plain one for a
    // stateless ordering; else a context one with c_context().
    template <class Tr = Traits, std::enable_if_t<Tr::stateless, int> = 0>
    static constexpr gbt_compare_fn c_compare() noexcept
    {
        return &Traits::template plain<&Traits::nodes>;
    }
    template <class Tr = Traits, std::enable_if_t<!Tr::stateless, int> = 0>
    static constexpr gbt_compare_ctx_fn c_compare_ctx() noexcept
    {
        return &Traits::template with_context<&Traits::nodes>;
    }
    template <class Tr = Traits, std::enable_if_t<!Tr::stateless, int> = 0>
    void *c_context() const noexcept
    {
        return core_.context();
    }
    static gbt_node *node_of(T &x) noexcept { return hooks::node(x); }
    static T &record_of(gbt_node *node) noexcept { return *hooks::record(node); }

    // Owned trees only: swaps the contents (suspension stays with each
    // tree, see bulk_load_guard) and the comparators.
    template <class H = Holder, std::enable_if_t<std::is_same_v<H, detail::owned_root>, int> = 0>
    void swap(basic_tree &other) noexcept
    {
        checked_before("swap");
        other.checked_before("swap");
        holder_.swap(other.holder_);
        core_.swap(other.core_);
        checked_after("swap");
        other.checked_after("swap");
    }

private:
    // merge reaches the other tree's change count and checks.
    template <class, class>
    friend class basic_tree;

    // The one place that links a record, and the one that takes note of an
    // unlinked one (or of none: a deletion may rebuild without removing).
    gbt_node *link(gbt_node *offered) noexcept(nothrow)
    {
        return linked(offered, core_.template insert<&Traits::nodes, op::insert>(c_root(), offered));
    }
    // Next to a hint, if it can be used: end() (of any tree: it has no
    // path), or an iterator of this tree object with a path taken since its
    // last change.
    gbt_node *link_near(const const_iterator &hint, gbt_node *offered) noexcept(nothrow)
    {
        gbt_node *present = nullptr;
        if (hint.cursor_.node == nullptr)
            present = core_.insert_after_last(c_root(), offered);
        else if (hint.tree_ == &core_ && hint.fresh() && hint.cursor_.depth != 0)
            present = core_.insert_before(c_root(), &hint.cursor_, offered);
        if (present == nullptr)
            return link(offered);
        return linked(offered, present);
    }
    gbt_node *linked(gbt_node *offered, gbt_node *present) noexcept
    {
        if (present == offered)
            core_.changed();
        else if constexpr (checked)
            hooks::mark_unlinked(offered); // the refused insertion cleared its links
        checked_after("insert");
        return present;
    }
    T *unlinked(gbt_node *removed) noexcept
    {
        core_.changed();
        if constexpr (checked) {
            if (removed != nullptr)
                hooks::mark_unlinked(removed);
        }
        return removed != nullptr ? hooks::record(removed) : nullptr;
    }

    // The removals, each for the operation O that names it in the reports.
    // By a bare key:
    template <op O, class K>
    T *remove(const K &key) noexcept(nothrow_with<K>)
    {
        checked_before(detail::op_name(O));
        const detail::key_probe<K> probe(key);
        T *removed =
            unlinked(core_.template erase<&Traits::template key_either<K>, O>(c_root(), &probe.node));
        checked_after(detail::op_name(O));
        return removed;
    }
    // By a record:
    template <op O>
    T *remove_record(const T &key) noexcept(nothrow)
    {
        if constexpr (checked) {
            return extract_record<O>(key);
        } else {
            return unlinked(core_.template erase<&Traits::nodes, O>(c_root(), hooks::node(key)));
        }
    }
    // At pos, whose mutable copy is `it` (left on the next element):
    template <op O, bool Const>
    T *remove_at(const detail::tree_iterator<Traits, Const> &pos, iterator &it) noexcept
    {
        checked_before(detail::op_name(O));
        check_own(pos, detail::op_name(O));
        T *removed = erase_at<O>(it);
        checked_after(detail::op_name(O));
        return removed;
    }
    // [first, last), each removed element handed to removed(T *):
    template <op O, class Removed>
    iterator remove_range(const const_iterator &first, const const_iterator &last, Removed &&removed)
    {
        checked_before(detail::op_name(O));
        check_own(first, detail::op_name(O));
        check_own(last, detail::op_name(O));
        const gbt_node *stop = last.cursor_.node;
        iterator it = mutable_iterator(first);
        if (it.cursor_.node != stop && it.template take_path<O>()) {
            core::template name_cursor<O>(it.cursor_);
            while (it.cursor_.node != stop) {
                T *x = unlinked(core::delete_at(&it.cursor_));
                it.set_fresh();
                removed(x);
            }
            core::template name_cursor<op::cursor>(it.cursor_);
        }
        checked_after(detail::op_name(O));
        return it;
    }

    template <typename Traits::ordering F>
    basic_tree split_at(const gbt_node *key) noexcept(nothrow)
    {
        checked_before("split");
        basic_tree upper(core_.compare());
        core_.template split<F>(c_root(), upper.c_root(), key, nullptr);
        core_.changed();
        checked_after("split");
        upper.checked_after("split");
        return upper;
    }

    // ---- Checked mode (see the top of the class) ---------------------------
    static void misuse(const char *operation, const char *check) noexcept
    {
        misuse_detail::misuse(operation, check);
    }
    // A vorbel::hook says whether it is linked (or never constructed: zeroed
    // memory looks like a linked leaf); a bare gbt_node (or a record in a
    // host's region) can only be looked up by identity in this tree.
    void check_unlinked(const gbt_node *offered, const char *operation) const noexcept
    {
        if constexpr (checked) {
            if (hooks::has_state(offered)) {
                if (!hooks::is_unlinked(offered))
                    misuse(operation, "record not initialised or already linked");
            } else if (lookup<op::insert>(*hooks::record(offered)) == offered) {
                misuse(operation, "record already linked");
            }
        }
    }
    template <bool Const>
    void check_own(const detail::tree_iterator<Traits, Const> &it, const char *operation) const noexcept
    {
        if constexpr (checked) {
            if (it.tree_ != &core_)
                misuse(operation, "iterator of another tree");
        }
    }
    // A linked vorbel::hook record: found by identity in one descent and
    // unlinked at that position (the same splice as by key). Any other key
    // erases by order, as unchecked.
    template <op O>
    T *extract_record(const T &key) noexcept(nothrow)
    {
        const char *operation = detail::op_name(O);
        checked_before(operation);
        const gbt_node *node = hooks::node(key);
        T *removed;
        if (hooks::has_state(node) && !hooks::is_unlinked(node)) {
            iterator it = at<false>(const_cast<gbt_node *>(node));
            if (!it.template relocate<O>())
                misuse(operation, "record not initialised or linked in another tree");
            removed = erase_at<O>(it);
        } else {
            removed = unlinked(core_.template erase<&Traits::nodes, O>(c_root(), node));
        }
        checked_after(operation);
        return removed;
    }
    // assign_sorted may take this tree's own elements again (it forgets
    // them first), but no record of another tree. vorbel::hook records only:
    // nothing is known of a bare one, and nodes[] is then not read here.
    void check_not_elsewhere(gbt_node *const *nodes, size_type count) const noexcept
    {
        for (size_type i = 0; i < count; ++i) {
            const gbt_node *node = nodes[i];
            if (hooks::has_state(node) && !hooks::is_unlinked(node) &&
                lookup<op::assign_sorted>(*hooks::record(node)) != node)
                misuse("assign_sorted", "record not initialised or linked in another tree");
        }
    }
    // vorbel::hook records: unlinks every element as clear_and_dispose does
    // (no comparator call, O(n)), each left with its unlinked state. Leaves
    // the tree empty and suspended.
    void forget_all() noexcept
    {
        gbt_root *root = c_root();
        if (gbt_get_root_node(root) == nullptr)
            return;
        gbt_suspend_rebalancing(root);
        gbt_perfect_balance_root(root, 1);
        while (gbt_node *node = gbt_delete_first(root))
            hooks::mark_unlinked(node);
        core_.changed();
    }
    // Level 2: gbt_check of the whole tree before a call that keeps its
    // contents (the damage, if any, came from elsewhere) and after every
    // modifying call. Twice O(n) per call.
    void checked_before(const char *operation) const noexcept
    {
#if VORBEL_DETAIL_CHECKED >= 2
        // GBT_CHECK_DEPTH is no damage: a tree grown while suspended stays
        // deeper than the rule until an insertion rebuilds it.
        const gbt_check_result result = core_.check(c_root(), operation);
        if (result != GBT_CHECK_OK && result != GBT_CHECK_DEPTH)
            misuse(operation, detail::check_failure(result, true));
#else
        (void)operation;
#endif
    }
    void checked_after(const char *operation) const noexcept
    {
#if VORBEL_DETAIL_CHECKED >= 2
        const gbt_check_result result = core_.check(c_root(), operation);
        if (result != GBT_CHECK_OK)
            misuse(operation, detail::check_failure(result, false));
#else
        (void)operation;
#endif
    }

    template <op O>
    T *erase_at(iterator &it) noexcept
    {
        if (!it.template take_path<O>())
            return nullptr;
        core::template name_cursor<O>(it.cursor_);
        T *removed = unlinked(core::delete_at(&it.cursor_));
        it.set_fresh();
        core::template name_cursor<op::cursor>(it.cursor_);
        return removed;
    }
    static iterator mutable_iterator(const const_iterator &it) noexcept
    {
        iterator copy;
        copy.copy(it);
        return copy;
    }

    template <bool Const>
    detail::tree_iterator<Traits, Const> at(gbt_node *node) const noexcept
    {
        return detail::tree_iterator<Traits, Const>(&core_, c_root(), node);
    }
    template <bool Const>
    detail::tree_iterator<Traits, Const> first() const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        it.to_first();
        return it;
    }
    template <bool Const>
    detail::tree_iterator<Traits, Const> last() const noexcept
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        it.to_last();
        return it;
    }

    template <op O>
    gbt_node *lookup(const T &key) const noexcept(nothrow)
    {
        return core_.template lookup<&Traits::nodes, O>(c_root(), hooks::node(key));
    }
    template <op O, class K>
    gbt_node *lookup(const K &key) const noexcept(nothrow_with<K>)
    {
        const detail::key_probe<K> probe(key);
        return core_.template lookup<&Traits::template key_first<K>, O>(c_root(), &probe.node);
    }
    // The front's own comparator calls, on the route of the operation.
    template <op O, class K>
    std::int32_t order_key(const K &key, const T &record) const noexcept(nothrow_with<K>)
    {
        return core::template call<O>([&] { return Traits::order_key(core_.compare(), key, record); });
    }

    // gbt_lookup's descent as a cursor seek, then its final equality call on
    // the same candidate: the same comparator calls in the same order.
    template <bool Const, class K>
    detail::tree_iterator<Traits, Const> find_at(const K &key) const noexcept(nothrow_with<K>)
    {
        const detail::key_probe<K> probe(key);
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        const gbt_node *candidate = core_.seek_candidate(&it.cursor_, c_root(), probe);
        // One object returned on both paths: the iterator is not copied.
        if (candidate == nullptr || order_key<op::find>(key, *hooks::record(candidate)) != 0)
            it.set_unpositioned(c_root(), nullptr);
        else
            it.set_fresh();
        return it;
    }

    template <bool Const, bool Upper, op O = Upper ? op::upper_bound : op::lower_bound>
    detail::tree_iterator<Traits, Const> bound(const T &key) const noexcept(nothrow)
    {
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_node *found = core_.template seek<&Traits::nodes, O>(&it.cursor_, c_root(), hooks::node(key));
        it.set_fresh();
        if (Upper && found != nullptr && order_key<O>(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, bool Upper, op O = Upper ? op::upper_bound : op::lower_bound, class K>
    detail::tree_iterator<Traits, Const> bound(const K &key) const noexcept(nothrow_with<K>)
    {
        const detail::key_probe<K> probe(key);
        detail::tree_iterator<Traits, Const> it = at<Const>(nullptr);
        gbt_node *found =
            core_.template seek<&Traits::template key_first<K>, O>(&it.cursor_, c_root(), &probe.node);
        it.set_fresh();
        if (Upper && found != nullptr && order_key<O>(key, *hooks::record(found)) == 0)
            ++it;
        return it;
    }
    template <bool Const, class K>
    std::pair<detail::tree_iterator<Traits, Const>, detail::tree_iterator<Traits, Const>> range(
        const K &key) const noexcept(nothrow_with<K>)
    {
        auto lower = bound<Const, false, op::equal_range>(key);
        auto upper = lower;
        if (upper.cursor_.node != nullptr && order_key<op::equal_range>(key, *upper) == 0)
            ++upper;
        return {lower, upper};
    }

    // The comparison of trees: the sign of the first difference, in order,
    // by this tree's ordering; a shorter tree that is a prefix comes first.
    template <class H>
    int compare_elements(const basic_tree<Traits, H> &other, const char *operation) const noexcept(nothrow)
    {
        auto i = begin();
        auto j = other.begin();
        const auto end_i = end();
        const auto end_j = other.end();
        for (; i != end_i && j != end_j; ++i, ++j) {
            const auto order = [&] { return Traits::order(core_.compare(), *i, *j); };
            const std::int32_t r = core::inline_now() ? order() : detail::guarded(operation, order);
            if (r != 0)
                return r < 0 ? -1 : 1;
        }
        return i != end_i ? 1 : (j != end_j ? -1 : 0);
    }

    build_result build(gbt_node *const *nodes, size_type count, bool check) noexcept(nothrow)
    {
        // Inline, the order is checked before the tree forgets its elements
        // (the same calls the library's check makes), so that a comparator
        // that throws leaves the tree as it was.
        bool ascending = true;
        if (check && count <= GBT_BUILD_MAX_COUNT && core::inline_now()) {
            ascending = core_.ascending(nodes, static_cast<std::uint32_t>(count));
            check = false;
        }
        if constexpr (checked && hooks::is_hook) {
            if (count <= GBT_BUILD_MAX_COUNT)
                check_not_elsewhere(nodes, count);
            forget_all();
        }
        gbt_root_init(c_root());
        core_.changed();
        if (count > GBT_BUILD_MAX_COUNT) {
            checked_after("assign_sorted");
            return GBT_BUILD_TOO_MANY;
        }
        const auto n = static_cast<std::uint32_t>(count);
        const build_result result = !ascending ? GBT_BUILD_NOT_ASCENDING
                                    : check    ? core_.build_checked(c_root(), nodes, n)
                                               : core::build_trusted(c_root(), nodes, n);
        checked_after("assign_sorted");
        return result;
    }

    core core_;
    Holder holder_;
};

// A tree of T linked through the member Hook (&T::member, a gbt_node or a
// vorbel::hook), ordered by Compare (a record comparator or
// vorbel::key_of<...>). Owns its root record: movable (the source is left
// empty), not copyable. 32 bytes with a stateless ordering (the 24-byte root
// record and the change count), checked or not. Lives in ordinary memory.
template <class T, auto Hook, class Compare, class Route = compiled_inline>
using tree = basic_tree<detail::tree_traits<T, Hook, Compare, Route>, detail::owned_root>;

// The same interface over a root record owned elsewhere; copying copies the
// reference (iterators stay bound to the object that made them).
template <class T, auto Hook, class Compare, class Route = compiled_inline>
using tree_ref = basic_tree<detail::tree_traits<T, Hook, Compare, Route>, detail::borrowed_root>;

template <class Traits>
inline void swap(basic_tree<Traits, detail::owned_root> &a,
                 basic_tree<Traits, detail::owned_root> &b) noexcept
{
    a.swap(b);
}

// Erases every element for which pred(element) holds, as std::erase_if does
// for std::set (found by argument-dependent lookup: erase_if(t, pred)), by
// position: no comparator call besides the rebuilds'. Returns how many. An
// exception of pred passes on and leaves the tree valid.
template <class Traits, class Holder, class Predicate>
typename basic_tree<Traits, Holder>::size_type erase_if(basic_tree<Traits, Holder> &t, Predicate pred)
{
    typename basic_tree<Traits, Holder>::size_type erased = 0;
    for (auto it = t.begin(), end = t.end(); it != end;) {
        if (pred(*it)) {
            it = t.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

VORBEL_DETAIL_MODE_END
} // namespace vorbel

// std::inserter (and std::copy into it) links records: its assignment takes
// the record non-const, and refuses a const one at compile time as insert
// does. It inserts each record with insert(position, x). std's form moves
// the position to the element after the new one, which is the position it
// was given when that was a correct hint: this one keeps it, so that a load
// in order (std::inserter(tree, tree.end())) stays on the hinted path.
namespace std {
template <class Traits, class Holder>
class insert_iterator<vorbel::basic_tree<Traits, Holder>> {
    using T = typename vorbel::basic_tree<Traits, Holder>::value_type;

public:
    using container_type = vorbel::basic_tree<Traits, Holder>;
    using iterator_category = output_iterator_tag;
    using value_type = void;
    using difference_type = ptrdiff_t;
    using pointer = void;
    using reference = void;

    insert_iterator(container_type &tree, typename container_type::iterator position) noexcept
        : container(&tree), iter(position)
    {
    }
    insert_iterator &operator=(T &record) noexcept(noexcept(container->insert(iter, record)))
    {
        container->insert(iter, record);
        return *this;
    }
    insert_iterator &operator=(const T &record) noexcept
    {
        container->insert(record); // refused at compile time
        return *this;
    }
    insert_iterator &operator*() noexcept { return *this; }
    insert_iterator &operator++() noexcept { return *this; }
    insert_iterator &operator++(int) noexcept { return *this; }

protected:
    container_type *container;
    typename container_type::iterator iter;
};
} // namespace std

#endif /* included by vorbel/gbt.hpp */
#endif /* VORBEL_GBT_TREE_HPP */
