// What code ported from std::set and Boost.Intrusive finds in vorbel/gbt.hpp:
// the member types, comparisons of trees, heterogeneous lookup through a
// transparent record comparator, node handles as record pointers, base-class
// hooks, lambda comparators, erase_and_dispose and erase_if. Each checked
// against std::set where it has a counterpart. Built as C++17 and as C++20.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L
#include <compare>
#endif

namespace {

struct item {
    long key = 0;
    vorbel::hook hook;
};
struct less_by_key {
    bool operator()(const item &a, const item &b) const { return a.key < b.key; }
};
// With state: keys compared after a shift, which changes no order.
struct shifted_three_way {
    long by = 0;
    int operator()(long a, long b) const { return (a + by > b + by) - (a + by < b + by); }
};

using by_record = vorbel::tree<item, &item::hook, less_by_key>;
using by_key = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key>>;
using by_key_descending = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key, std::greater<>>>;
using by_key_stateful = vorbel::tree<item, &item::hook, vorbel::key_of<&item::key, shifted_three_way>>;
using by_key_view = vorbel::tree_ref<item, &item::hook, vorbel::key_of<&item::key>>;

// ---- Member types ------------------------------------------------------------

template <class Tree>
constexpr bool node_names_hold =
    std::conjunction_v<std::is_same<typename Tree::node_type, item *>,
                       std::is_same<typename Tree::node_ptr, gbt_node *>,
                       std::is_same<typename Tree::const_node_ptr, const gbt_node *>,
                       std::is_same<decltype(Tree::insert_return_type::position), typename Tree::iterator>,
                       std::is_same<decltype(Tree::insert_return_type::inserted), bool>,
                       std::is_same<decltype(Tree::insert_return_type::node), item *>>;

// key_type is what a search key is: the record for a record comparator (as
// std::set's key_type is its value_type), the key for key_of.
static_assert(std::is_same_v<by_record::key_type, item> &&
              std::is_same_v<by_record::key_compare, less_by_key>);
static_assert(std::is_same_v<by_key::key_type, long> && std::is_same_v<by_key::key_compare, std::less<>>);
static_assert(std::is_same_v<by_key_stateful::key_compare, shifted_three_way>);
static_assert(node_names_hold<by_record> && node_names_hold<by_key> && node_names_hold<by_key_view>);
static_assert(std::is_same_v<by_key::hook_type, vorbel::hook>);

// ---- Comparisons of trees ----------------------------------------------------

// The trees' results must be those of std::set's operators over the same
// keys in the same order, with the set's ordering in place of the values'
// operator<, which std::set uses (the two differ for a descending order):
// element by element, equivalence by the ordering, lexicographic <.
struct comparison_case {
    std::vector<long> a, b;
};
const comparison_case comparisons[] = {
    {{}, {}},
    {{}, {3}},
    {{1, 2, 3}, {1, 2, 3}},
    {{1, 2}, {1, 2, 3}},
    {{1, 3}, {1, 2, 3}},
    {{2}, {1, 5}},
    {{4, 8, 15, 16, 23, 42}, {4, 8, 15, 16, 23, 41}},
    {{7}, {7}},
};

template <class Tree>
Tree make_tree()
{
    if constexpr (std::is_same_v<Tree, by_key_stateful>)
        return Tree(shifted_three_way{-1000});
    else
        return Tree();
}

template <class Tree>
void fill(Tree &t, std::vector<item> &records, const std::vector<long> &keys)
{
    records.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        records[i].key = keys[i];
        ASSERT_TRUE(t.insert(records[i]).second);
    }
}

template <class Tree, class Model, class Right = Tree>
void expect_comparisons_as_std_set(const comparison_case &c)
{
    std::vector<item> ra, rb;
    Tree a = make_tree<Tree>(), b_tree = make_tree<Tree>();
    fill(a, ra, c.a);
    fill(b_tree, rb, c.b);
    gbt_root root = *b_tree.c_root(); // Right may view b's root record
    Right b = [&] {
        if constexpr (std::is_same_v<Right, Tree>)
            return std::move(b_tree);
        else
            return Right(root);
    }();
    const Model ma(c.a.begin(), c.a.end()), mb(c.b.begin(), c.b.end());
    const auto order = ma.key_comp();
    const auto less = [&](const Model &x, const Model &y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), order);
    };
    const bool equal =
        ma.size() == mb.size() && std::equal(ma.begin(), ma.end(), mb.begin(),
                                             [&](long x, long y) { return !order(x, y) && !order(y, x); });
    if constexpr (std::is_same_v<typename Model::key_compare, std::less<long>>) {
        ASSERT_EQ(equal, ma == mb); // ascending: std::set's own operators
        ASSERT_EQ(less(ma, mb), ma < mb);
    }
    EXPECT_EQ(a == b, equal);
    EXPECT_EQ(a != b, !equal);
    EXPECT_EQ(a < b, less(ma, mb));
    EXPECT_EQ(a <= b, !less(mb, ma));
    EXPECT_EQ(a > b, less(mb, ma));
    EXPECT_EQ(a >= b, !less(ma, mb));
    EXPECT_EQ(b < a, less(mb, ma));
#if __cplusplus >= 202002L
    EXPECT_EQ(a <=> b, less(ma, mb)
                           ? std::weak_ordering::less
                           : (less(mb, ma) ? std::weak_ordering::greater : std::weak_ordering::equivalent));
#endif
    if constexpr (!std::is_same_v<Right, Tree>)
        b_tree.clear(); // the view's records are b_tree's, now forgotten by both
}

class TreeComparison : public testing::TestWithParam<comparison_case> {};

TEST_P(TreeComparison, AgreesWithStdSet)
{
    const comparison_case &c = GetParam();
    expect_comparisons_as_std_set<by_record, std::set<long>>(c);
    expect_comparisons_as_std_set<by_key, std::set<long>>(c);
    expect_comparisons_as_std_set<by_key_descending, std::set<long, std::greater<>>>(c);
    expect_comparisons_as_std_set<by_key_stateful, std::set<long>>(c);
    expect_comparisons_as_std_set<by_key, std::set<long>, by_key_view>(c);
}

INSTANTIATE_TEST_SUITE_P(Porting, TreeComparison, testing::ValuesIn(comparisons));

TEST(Porting, TreesCompareByTheOrderingNotByTheRecordsOtherFields)
{
    // Equal keys, other payloads: equal, as two std::sets of the keys are.
    struct payload_item {
        long key = 0;
        int payload = 0;
        vorbel::hook hook;
    };
    using payload_tree = vorbel::tree<payload_item, &payload_item::hook, vorbel::key_of<&payload_item::key>>;
    std::vector<payload_item> ra(5), rb(5);
    payload_tree a, b;
    for (std::size_t i = 0; i < 5; ++i) {
        ra[i].key = rb[i].key = static_cast<long>(i);
        ra[i].payload = 1;
        rb[i].payload = 2;
        a.insert(ra[i]);
        b.insert(rb[i]);
    }
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b || b < a);
    b.erase(4L);
    EXPECT_TRUE(b < a && a != b);
}

// ---- Heterogeneous lookup through a transparent record comparator ---------------

struct named {
    std::string name;
    vorbel::hook hook;
};
struct by_name {
    using is_transparent = void;
    bool operator()(const named &a, const named &b) const { return a.name < b.name; }
    bool operator()(const named &a, std::string_view b) const { return a.name < b; }
    bool operator()(std::string_view a, const named &b) const { return a < b.name; }
};
struct by_name_opaque {
    bool operator()(const named &a, const named &b) const { return a.name < b.name; }
};
using names = vorbel::tree<named, &named::hook, by_name>;
using opaque_names = vorbel::tree<named, &named::hook, by_name_opaque>;

template <class Tree, class Key, class = void>
constexpr bool finds = false;
template <class Tree, class Key>
constexpr bool
    finds<Tree, Key, std::void_t<decltype(std::declval<Tree &>().find(std::declval<const Key &>()))>> = true;
// As std::set: other key types only with is_transparent.
static_assert(finds<names, std::string_view> && finds<names, const char *> && finds<names, named>);
static_assert(!finds<opaque_names, std::string_view> && finds<opaque_names, named>);

template <class Tree, class Model, class Key>
void expect_lookups_as_std_set(Tree &t, const Model &model, const Key &key)
{
    const std::string text(key);
    const auto position = [&](auto it) -> std::string { return it == t.end() ? "(end)" : it->name; };
    const auto model_position = [&](auto it) -> std::string { return it == model.end() ? "(end)" : *it; };
    EXPECT_EQ(position(t.find(key)), model_position(model.find(text))) << text;
    EXPECT_EQ(t.count(key), model.count(text)) << text;
    EXPECT_EQ(t.contains(key), model.count(text) == 1) << text;
    EXPECT_EQ(position(t.lower_bound(key)), model_position(model.lower_bound(text))) << text;
    EXPECT_EQ(position(t.upper_bound(key)), model_position(model.upper_bound(text))) << text;
    const auto range = t.equal_range(key);
    const auto model_range = model.equal_range(text);
    EXPECT_EQ(position(range.first), model_position(model_range.first)) << text;
    EXPECT_EQ(position(range.second), model_position(model_range.second)) << text;
    const names &const_t = t;
    EXPECT_EQ(const_t.find(key) == const_t.end(), model.find(text) == model.end()) << text;
}

TEST(Porting, TransparentRecordComparatorTakesOtherKeys)
{
    const std::vector<std::string> words = {"apple", "fig", "kiwi", "lime", "pear", "plum"};
    std::vector<named> records(words.size());
    names t;
    std::set<std::string, std::less<>> model;
    for (std::size_t i = 0; i < words.size(); ++i) {
        records[i].name = words[i];
        t.insert(records[i]);
        model.insert(words[i]);
    }
    const std::vector<std::string> probes = {"", "a", "apple", "b", "kiwi", "kiwis", "pear", "plum", "zz"};
    for (const std::string &p : probes) {
        expect_lookups_as_std_set(t, model, std::string_view(p));
        expect_lookups_as_std_set(t, model, p.c_str());
    }
    // Removal by such a key too.
    EXPECT_EQ(t.erase(std::string_view("kiwi")), 1u);
    EXPECT_EQ(t.erase(std::string_view("kiwi")), 0u);
    EXPECT_EQ(t.extract("fig"), &records[1]);
    std::size_t disposed = 0;
    EXPECT_EQ(t.erase_and_dispose(std::string_view("lime"), [&](named *n) { disposed += n == &records[3]; }),
              1u);
    EXPECT_EQ(disposed, 1u);
    std::vector<std::string> left;
    for (const named &n : t)
        left.push_back(n.name);
    EXPECT_EQ(left, (std::vector<std::string>{"apple", "pear", "plum"}));
}

// ---- Node handles: the record pointer ----------------------------------------

TEST(Porting, ExtractAndInsertMoveRecordsBetweenTreesAsNodeHandles)
{
    std::vector<item> records(6);
    by_key from, to;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(i);
        from.insert(records[i]);
    }
    item duplicate;
    duplicate.key = 3;
    to.insert(duplicate);

    // As std::set: to.insert(from.extract(k)).
    const by_key::insert_return_type moved = to.insert(from.extract(1L));
    EXPECT_TRUE(moved.inserted);
    EXPECT_EQ(&*moved.position, &records[1]);
    EXPECT_EQ(moved.node, nullptr);

    // A duplicate gives the record back, with the present element.
    const by_key::insert_return_type refused = to.insert(from.extract(3L));
    EXPECT_FALSE(refused.inserted);
    EXPECT_EQ(&*refused.position, &duplicate);
    EXPECT_EQ(refused.node, &records[3]);

    // The empty handle inserts nothing.
    const by_key::insert_return_type empty = to.insert(from.extract(99L));
    EXPECT_FALSE(empty.inserted);
    EXPECT_TRUE(empty.position == to.end());
    EXPECT_EQ(empty.node, nullptr);

    EXPECT_EQ(&*to.insert(to.cend(), from.extract(from.begin())), &records[0]);
    // A range of record pointers.
    std::vector<item *> rest;
    while (item *x = from.pop_back())
        rest.push_back(x);
    to.insert(rest.begin(), rest.end());
    std::vector<long> keys;
    for (const item &x : to)
        keys.push_back(x.key);
    EXPECT_EQ(keys, (std::vector<long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(&*to.find(3L), &duplicate);
    EXPECT_TRUE(from.empty());
}

// ---- Base-class hooks --------------------------------------------------------

// One hook base: vorbel::base_hook. Two, one per tree: base_hook_of<Base>,
// the second at a non-zero offset in the record.
struct based : vorbel::hook {
    long key = 0;
};
struct bare_based : gbt_node {
    long key = 0;
};
struct by_name_hook : vorbel::hook {};
struct by_id_hook : vorbel::hook {};
struct user : by_name_hook, by_id_hook {
    std::string name;
    long id = 0;
};
using based_tree = vorbel::tree<based, vorbel::base_hook, vorbel::key_of<&based::key>>;
using bare_based_tree = vorbel::tree<bare_based, vorbel::base_hook, vorbel::key_of<&bare_based::key>>;
using users_by_name = vorbel::tree<user, vorbel::base_hook_of<by_name_hook>, vorbel::key_of<&user::name>>;
using users_by_id = vorbel::tree<user, vorbel::base_hook_of<by_id_hook>, vorbel::key_of<&user::id>>;
static_assert(std::is_same_v<based_tree::hook_type, vorbel::hook> &&
              std::is_same_v<bare_based_tree::hook_type, gbt_node> &&
              std::is_same_v<users_by_id::hook_type, by_id_hook>);
static_assert(sizeof(based_tree) == sizeof(by_key) && sizeof(users_by_id) == sizeof(by_key));

template <class Tree>
void expect_base_hook_round_trip(Tree &t, typename Tree::value_type &r, const void *hook_subobject)
{
    EXPECT_EQ(static_cast<const void *>(Tree::node_of(r)), hook_subobject);
    EXPECT_EQ(&Tree::record_of(Tree::node_of(r)), &r);
    EXPECT_EQ(&*t.iterator_to(r), &r);
}

template <class Tree>
void expect_single_base_hook_as_std_set()
{
    std::vector<typename Tree::value_type> records(200);
    std::vector<long> keys(records.size());
    std::mt19937 rng(17);
    Tree t;
    std::set<long> model;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(rng() % 300);
        EXPECT_EQ(t.insert(records[i]).second, model.insert(records[i].key).second);
    }
    for (long k = 0; k < 300; k += 7)
        EXPECT_EQ(t.erase(k), model.erase(k));
    EXPECT_TRUE(std::equal(t.begin(), t.end(), model.begin(), model.end(),
                           [](const auto &r, long k) { return r.key == k; }));
    EXPECT_EQ(gbt_check(t.c_root(), Tree::c_compare()), GBT_CHECK_OK);
    auto &first = *t.begin();
    expect_base_hook_round_trip(t, first, static_cast<const gbt_node *>(&first));
}

TEST(Porting, BaseHookRecordsAgreeWithStdSet)
{
    expect_single_base_hook_as_std_set<based_tree>();
    expect_single_base_hook_as_std_set<bare_based_tree>();
}

TEST(Porting, ARecordInTwoTreesThroughTwoHookBases)
{
    const std::vector<std::pair<std::string, long>> people = {{"mira", 40}, {"ada", 7}, {"zeno", 12},
                                                              {"lin", 3},   {"bo", 25}, {"kai", 18}};
    std::vector<user> users(people.size());
    users_by_name names_tree;
    users_by_id ids;
    for (std::size_t i = 0; i < people.size(); ++i) {
        users[i].name = people[i].first;
        users[i].id = people[i].second;
        ASSERT_TRUE(names_tree.insert(users[i]).second);
        ASSERT_TRUE(ids.insert(users[i]).second);
    }
    expect_base_hook_round_trip(ids, users[2], static_cast<const by_id_hook *>(&users[2]));
    expect_base_hook_round_trip(names_tree, users[2], static_cast<const by_name_hook *>(&users[2]));
    // Leaving one tree leaves the other as it was.
    user *lin = ids.extract(3L);
    ASSERT_EQ(lin, &users[3]);
    EXPECT_EQ(&*names_tree.find("lin"), lin);
    std::vector<long> by_id_order;
    for (const user &u : ids)
        by_id_order.push_back(u.id);
    std::vector<std::string> by_name_order;
    for (const user &u : names_tree)
        by_name_order.push_back(u.name);
    EXPECT_EQ(by_id_order, (std::vector<long>{7, 12, 18, 25, 40}));
    EXPECT_EQ(by_name_order, (std::vector<std::string>{"ada", "bo", "kai", "lin", "mira", "zeno"}));
    EXPECT_EQ(gbt_check(ids.c_root(), users_by_id::c_compare()), GBT_CHECK_OK);
    EXPECT_EQ(gbt_check(names_tree.c_root(), users_by_name::c_compare()), GBT_CHECK_OK);
}

// ---- Lambda comparators --------------------------------------------------------

// Captureless lambdas: before C++20 their closure types have no default
// constructor, yet they hold no state: the tree is default-constructible and
// hands the library a plain comparator, as with any stateless ordering.
auto lambda_less = [](const item &a, const item &b) { return a.key < b.key; };
auto lambda_three_way = [](long a, long b) { return (a > b) - (a < b); };
using lambda_tree = vorbel::tree<item, &item::hook, decltype(lambda_less)>;
using lambda_key_tree =
    vorbel::tree<item, &item::hook, vorbel::key_of<&item::key, decltype(lambda_three_way)>>;
static_assert(std::is_default_constructible_v<lambda_tree> &&
              std::is_default_constructible_v<lambda_key_tree>);
static_assert(sizeof(lambda_tree) == sizeof(by_key) && sizeof(lambda_key_tree) == sizeof(by_key));
using lambda_plain = std::integral_constant<gbt_compare_fn, lambda_tree::c_compare()>;
using lambda_key_plain = std::integral_constant<gbt_compare_fn, lambda_key_tree::c_compare()>;

template <class Tree>
std::vector<long> ordered_keys(Tree &t, std::vector<item> &records, const std::vector<long> &keys)
{
    records.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        records[i].key = keys[i];
        t.insert(records[i]);
    }
    std::vector<long> out;
    for (const item &x : t)
        out.push_back(x.key);
    return out;
}

TEST(Porting, LambdaComparatorsAsTheTreesType)
{
    const std::vector<long> keys = {9, 3, 14, 3, 27, -5, 0, 9, 8};
    const std::set<long> model(keys.begin(), keys.end());
    const std::vector<long> expected(model.begin(), model.end());
    std::vector<item> r1, r2, r3, r4;
    lambda_tree t1;
    lambda_key_tree t2;
    EXPECT_EQ(ordered_keys(t1, r1, keys), expected);
    EXPECT_EQ(ordered_keys(t2, r2, keys), expected);
    EXPECT_EQ(t2.count(14L), 1u);
    // Given the lambda itself, as std::set is.
    lambda_tree t4(lambda_less);
    lambda_key_tree t5(lambda_three_way);
    EXPECT_EQ(ordered_keys(t4, r4, keys), expected);
    EXPECT_TRUE(t5.empty());
    // One with captures has state: given to the constructor and kept.
    long calls = 0;
    auto counting = [&calls](long a, long b) {
        ++calls;
        return a < b;
    };
    vorbel::tree<item, &item::hook, vorbel::key_of<&item::key, decltype(counting)>> t3(counting);
    EXPECT_EQ(ordered_keys(t3, r3, keys), expected);
    EXPECT_GT(calls, 0);
}

// ---- erase_and_dispose, erase_if -----------------------------------------------

struct erase_case {
    const char *name;
    // Erases from t (keys 0..19) and from the model alike; the records
    // handed to dispose are counted.
    void (*erase)(by_key &t, std::set<long> &model, std::vector<long> &disposed);
};

const erase_case erasures[] = {
    {"AtAnIterator",
     [](by_key &t, std::set<long> &model, std::vector<long> &disposed) {
         auto next = t.erase_and_dispose(t.find(7L), [&](item *x) { disposed.push_back(x->key); });
         EXPECT_EQ(next->key, 8);
         model.erase(7);
     }},
    {"ARange",
     [](by_key &t, std::set<long> &model, std::vector<long> &disposed) {
         auto next =
             t.erase_and_dispose(t.find(3L), t.find(9L), [&](item *x) { disposed.push_back(x->key); });
         EXPECT_EQ(next->key, 9);
         model.erase(model.find(3), model.find(9));
     }},
    {"ByKey",
     [](by_key &t, std::set<long> &model, std::vector<long> &disposed) {
         EXPECT_EQ(t.erase_and_dispose(12L, [&](item *x) { disposed.push_back(x->key); }), 1u);
         EXPECT_EQ(t.erase_and_dispose(12L, [&](item *x) { disposed.push_back(x->key); }), 0u);
         model.erase(12);
     }},
    {"ByRecord",
     [](by_key &t, std::set<long> &model, std::vector<long> &disposed) {
         item key;
         key.key = 0;
         EXPECT_EQ(t.erase_and_dispose(key, [&](item *x) { disposed.push_back(x->key); }), 1u);
         model.erase(0);
     }},
    {"EraseIf",
     [](by_key &t, std::set<long> &model, std::vector<long> &disposed) {
         const auto odd = [](long k) { return k % 2 != 0; };
         EXPECT_EQ(erase_if(t, [&](const item &x) { return odd(x.key); }), 10u);
         for (auto it = model.begin(); it != model.end();) {
             if (odd(*it)) {
                 disposed.push_back(*it);
                 it = model.erase(it);
             } else {
                 ++it;
             }
         }
     }},
};

class Erasure : public testing::TestWithParam<erase_case> {};

TEST_P(Erasure, LeavesWhatStdSetLeavesAndDisposesWhatItRemoved)
{
    std::vector<item> records(20);
    by_key t;
    std::set<long> model;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].key = static_cast<long>(i);
        t.insert(records[i]);
        model.insert(records[i].key);
    }
    const std::set<long> before = model;
    std::vector<long> disposed;
    GetParam().erase(t, model, disposed);
    std::vector<long> left;
    for (const item &x : t)
        left.push_back(x.key);
    EXPECT_EQ(left, std::vector<long>(model.begin(), model.end()));
    // Every element that left was disposed of once (erase_if disposes of none
    // itself: the model's loop noted them).
    std::vector<long> gone;
    std::set_difference(before.begin(), before.end(), model.begin(), model.end(), std::back_inserter(gone));
    std::sort(disposed.begin(), disposed.end());
    EXPECT_EQ(disposed, gone);
    EXPECT_EQ(gbt_check(t.c_root(), by_key::c_compare()), GBT_CHECK_OK);
}

INSTANTIATE_TEST_SUITE_P(Porting, Erasure, testing::ValuesIn(erasures),
                         [](const testing::TestParamInfo<erase_case> &info) { return info.param.name; });

} // namespace
