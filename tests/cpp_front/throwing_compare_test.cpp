// A comparator that throws. On the library route the library's calls
// cannot pass an exception on, so the comparators the front hands them
// (and its own comparisons) catch it and end the process with one line
// naming the operation. On the inline route the exception reaches the
// caller and the tree is as it was before the call, except where the
// front calls the library even there (an iterator finding its element
// again, a C call) or, at level 2, the check before a change. Built
// unchecked and at checked levels 1 and 2; every case is run with a
// stateless ordering (plain C comparators) and with one with state (the
// _ctx calls), on both routes.
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

#if defined(VORBEL_CHECKED)
constexpr int level = VORBEL_CHECKED;
#else
constexpr int level = 0;
#endif

// Both comparators throw once this is set, on their next call.
bool g_armed = false;

[[noreturn]] void refuse() { throw std::runtime_error("the comparator refuses"); }

struct throwing_less {
    bool operator()(long a, long b) const
    {
        if (g_armed)
            refuse();
        return a < b;
    }
};
struct throwing_three_way {
    const bool *armed;
    int operator()(long a, long b) const
    {
        if (*armed)
            refuse();
        return (a > b) - (a < b);
    }
};

struct rec {
    long key = 0;
    vorbel::hook hook;
};
template <class Route>
using plain_set_on = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, throwing_less>, Route>;
template <class Route>
using context_set_on = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, throwing_three_way>, Route>;
using plain_set = plain_set_on<vorbel::through_library>;
using context_set = context_set_on<vorbel::through_library>;
using inline_plain_set = plain_set_on<vorbel::compiled_inline>;
using inline_context_set = context_set_on<vorbel::compiled_inline>;

template <class Tree>
constexpr bool stateless = std::is_same_v<Tree, plain_set> || std::is_same_v<Tree, inline_plain_set>;

template <class Tree>
Tree make_tree()
{
    if constexpr (stateless<Tree>)
        return Tree();
    else
        return Tree(throwing_three_way{&g_armed});
}

// noexcept follows the comparator's: std::less<> on long cannot throw.
using quiet_set = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key>>;
static_assert(noexcept(std::declval<quiet_set &>().insert(std::declval<rec &>())));
static_assert(noexcept(std::declval<const quiet_set &>().find(1L)));
static_assert(noexcept(std::declval<quiet_set &>().erase(1L)));
static_assert(!noexcept(std::declval<inline_plain_set &>().insert(std::declval<rec &>())));
static_assert(!noexcept(std::declval<const inline_plain_set &>().find(1L)));
static_assert(!noexcept(std::declval<inline_context_set &>().erase(1L)));
static_assert(!noexcept(std::declval<const inline_context_set &>().lower_bound(1L)));
// merge and the sorted batch never pass one on (they take the library route
// with such a comparator); split does, as insert.
static_assert(noexcept(std::declval<inline_plain_set &>().merge(std::declval<inline_plain_set &>())));
static_assert(!noexcept(std::declval<inline_plain_set &>().split(1L)));
static_assert(noexcept(std::declval<quiet_set &>().split(1L)));
// Steps and erasure at a position never pass an exception on.
static_assert(noexcept(++std::declval<inline_plain_set::iterator &>()));
static_assert(noexcept(std::declval<inline_plain_set &>().erase(std::declval<inline_plain_set::iterator>())));

// Records first, trees after (the trees go first). t and other hold keys
// 0, 2, ..., 126; deep is a right chain of 60 records, grown suspended, so
// that an iterator's steps go past its cursor's path; `fresh` are free.
template <class Tree>
struct fixture {
    std::vector<rec> in_t, in_other, in_deep, fresh;
    rec spare;
    Tree t = make_tree<Tree>(), other = make_tree<Tree>(), deep = make_tree<Tree>();

    fixture() : in_t(64), in_other(64), in_deep(60), fresh(4)
    {
        g_armed = false;
        for (std::size_t i = 0; i < in_t.size(); ++i) {
            in_t[i].key = in_other[i].key = 2 * static_cast<long>(i);
            t.insert(in_t[i]);
            other.insert(in_other[i]);
        }
        gbt_suspend_rebalancing(deep.c_root());
        for (std::size_t i = 0; i < in_deep.size(); ++i) {
            in_deep[i].key = static_cast<long>(i);
            deep.insert(in_deep[i]);
        }
        for (std::size_t i = 0; i < fresh.size(); ++i)
            fresh[i].key = 1000 + static_cast<long>(i);
        spare.key = 5;
    }
};

enum class action {
    insert,
    insert_with_hint,
    insert_pointer,
    find_key,
    find_record,
    contains,
    count,
    erase_key,
    erase_record,
    extract_key,
    erase_and_dispose_key,
    erase_stale_iterator,
    extract_stale_iterator,
    lower_bound,
    upper_bound,
    equal_range,
    assign_sorted,
    step_stale_iterator,
    step_past_the_path,
    c_call,
    trees_equal,
    trees_less,
    pop_front,
    merge,
    split,
    insert_sorted,
};

// Does `act` on the fixture with the comparators armed.
template <class Tree>
void run(action act, fixture<Tree> &f)
{
    Tree &t = f.t;
    auto stale = t.iterator_to(f.in_t[10]); // an iterator without a path
    auto deep = std::prev(f.deep.end());    // at depth 60, past its path's 40 levels
    rec key;
    key.key = 6;
    g_armed = true;
    switch (act) {
    case action::insert:
        t.insert(f.spare);
        break;
    case action::insert_with_hint:
        t.insert(t.cend(), f.spare);
        break;
    case action::insert_pointer:
        t.insert(&f.spare);
        break;
    case action::find_key:
        (void)t.find(6L);
        break;
    case action::find_record:
        (void)t.find(key);
        break;
    case action::contains:
        (void)t.contains(6L);
        break;
    case action::count:
        (void)t.count(key);
        break;
    case action::erase_key:
        t.erase(6L);
        break;
    case action::erase_record:
        t.erase(key);
        break;
    case action::extract_key:
        (void)t.extract(6L);
        break;
    case action::erase_and_dispose_key:
        t.erase_and_dispose(6L, [](rec *) {});
        break;
    case action::erase_stale_iterator:
        t.erase(stale);
        break;
    case action::extract_stale_iterator:
        (void)t.extract(stale);
        break;
    case action::lower_bound:
        (void)t.lower_bound(7L);
        break;
    case action::upper_bound:
        (void)t.upper_bound(key);
        break;
    case action::equal_range:
        (void)t.equal_range(6L);
        break;
    case action::assign_sorted: {
        std::vector<gbt_node *> nodes;
        for (rec &r : f.fresh)
            nodes.push_back(Tree::node_of(r));
        (void)t.assign_sorted(nodes);
        break;
    }
    case action::step_stale_iterator:
        ++stale;
        break;
    case action::step_past_the_path:
        for (int i = 0; i < 19; ++i)
            --deep; // up to a parent the path no longer holds
        break;
    case action::c_call:
        if constexpr (stateless<Tree>)
            (void)gbt_lookup(t.c_root(), Tree::node_of(key), Tree::c_compare());
        else
            (void)gbt_lookup_ctx(t.c_root(), Tree::node_of(key), Tree::c_compare_ctx(), t.c_context());
        break;
    case action::trees_equal:
        (void)(t == f.other);
        break;
    case action::trees_less:
        (void)(t < f.other);
        break;
    case action::pop_front:
        (void)t.pop_front();
        break;
    case action::merge:
        t.merge(f.other);
        break;
    case action::split:
        (void)t.split(7L);
        break;
    case action::insert_sorted: {
        std::vector<gbt_node *> nodes;
        for (rec &r : f.fresh)
            nodes.push_back(Tree::node_of(r));
        (void)t.insert(vorbel::ordered_unique_range, nodes);
        break;
    }
    }
    g_armed = false;
}

struct throw_case {
    const char *name;
    action act;
    const char *operation; // nullptr: the action calls no comparator
    // On the inline route the exception reaches the caller (unless level 2
    // checks the tree before the change, with the comparator).
    bool passes_inline;
    bool modifies;
};

// Level 2 checks the tree before and after every change: with the order.
constexpr const char *at_level_two(const char *operation) { return level >= 2 ? operation : nullptr; }

const throw_case cases[] = {
    {"Insert", action::insert, "insert", true, true},
    {"InsertWithHint", action::insert_with_hint, "insert", true, true},
    {"InsertPointer", action::insert_pointer, "insert", true, true},
    {"FindByKey", action::find_key, "find", true, false},
    {"FindByRecord", action::find_record, "find", true, false},
    {"Contains", action::contains, "contains", true, false},
    {"Count", action::count, "count", true, false},
    {"EraseByKey", action::erase_key, "erase", true, true},
    {"EraseByRecord", action::erase_record, "erase", true, true},
    {"ExtractByKey", action::extract_key, "extract", true, true},
    {"EraseAndDisposeByKey", action::erase_and_dispose_key, "erase_and_dispose", true, true},
    {"EraseAtAnIteratorWithoutPath", action::erase_stale_iterator, "erase", false, true},
    {"ExtractAtAnIteratorWithoutPath", action::extract_stale_iterator, "extract", false, true},
    {"LowerBound", action::lower_bound, "lower_bound", true, false},
    {"UpperBound", action::upper_bound, "upper_bound", true, false},
    {"EqualRange", action::equal_range, "equal_range", true, false},
    {"AssignSorted", action::assign_sorted, "assign_sorted", true, false},
    {"StepOfAnIteratorWithoutPath", action::step_stale_iterator, "iterator step or C call", false, false},
    {"StepPastTheCursorsPath", action::step_past_the_path, "iterator step or C call", false, false},
    {"CCallWithTheTreesComparator", action::c_call, "iterator step or C call", false, false},
    {"TreesEqual", action::trees_equal, "operator==", true, false},
    {"TreesLess", action::trees_less, "operator<", true, false},
    {"PopFront", action::pop_front, at_level_two("pop_front"), false, true},
    // Merges relink as they compare: with a comparator that may throw they
    // take the library route on either policy. A split compares first.
    {"Merge", action::merge, "merge", false, true},
    {"Split", action::split, "split", true, true},
    {"InsertSorted", action::insert_sorted, "insert\\(ordered_unique_range\\)", false, true},
};

template <class Tree>
void expect_report(const throw_case &c)
{
    fixture<Tree> f;
    if (c.operation != nullptr) {
        EXPECT_DEATH(run(c.act, f), "^vorbel: " + std::string(c.operation) +
                                        ": the comparator threw; comparators must not throw\n$");
    } else {
        EXPECT_EXIT(
            {
                run(c.act, f);
                std::fprintf(stderr, "no report\n");
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^no report\n$");
    }
}

class ThrowingComparator : public testing::TestWithParam<throw_case> {};

TEST_P(ThrowingComparator, EndsTheProcessNamingTheOperationOnTheLibraryRoute)
{
    expect_report<plain_set>(GetParam());
    expect_report<context_set>(GetParam());
}

// Every link of the three trees and every record's hook, to show that an
// operation left them as they were.
template <class Tree>
std::vector<const void *> links_of(const fixture<Tree> &f)
{
    std::vector<const void *> links;
    for (const auto *records : {&f.in_t, &f.in_other, &f.in_deep, &f.fresh})
        for (const rec &r : *records)
            links.insert(links.end(), {r.hook.left, r.hook.right});
    links.insert(links.end(), {f.spare.hook.left, f.spare.hook.right});
    for (const Tree *t : {&f.t, &f.other, &f.deep})
        links.insert(links.end(), {t->c_root()->root_node,
                                   reinterpret_cast<const void *>(std::uintptr_t{t->c_root()->treeweight})});
    return links;
}

template <class Tree>
void expect_exception_or_report(const throw_case &c)
{
    const bool checked_first = level >= 2 && c.modifies;
    if (!c.passes_inline || checked_first)
        return expect_report<Tree>(c);
    fixture<Tree> f;
    const std::vector<const void *> before = links_of(f);
    EXPECT_THROW(run(c.act, f), std::runtime_error);
    g_armed = false;
    EXPECT_EQ(links_of(f), before) << c.name;
    EXPECT_EQ(gbt_check_ctx(
                  f.t.c_root(),
                  [](const gbt_node *a, const gbt_node *b, void *) {
                      const long x = Tree::record_of(const_cast<gbt_node *>(a)).key;
                      const long y = Tree::record_of(const_cast<gbt_node *>(b)).key;
                      return (x > y) - (x < y);
                  },
                  nullptr),
              GBT_CHECK_OK);
}

TEST_P(ThrowingComparator, PassesTheExceptionOnAndLeavesTheTreesOnTheInlineRoute)
{
    expect_exception_or_report<inline_plain_set>(GetParam());
    expect_exception_or_report<inline_context_set>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Front, ThrowingComparator, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<throw_case> &info) { return info.param.name; });

// A deletion at an iterator names its operation in the comparator its cursor
// keeps, then gives the cursor's own back: a later step reports "iterator
// step", and a C call on the cursor gets the comparator c_compare() names.
template <class Tree>
void expect_cursor_comparator_after_erasures()
{
    fixture<Tree> f;
    const auto cursor_compare = [](const auto &it) {
        if constexpr (stateless<Tree>)
            return it.c_cursor().cmp == Tree::c_compare();
        else
            return it.c_cursor().cmp_ctx == Tree::c_compare_ctx();
    };
    auto it = f.t.erase(f.t.find(10L));
    EXPECT_TRUE(cursor_compare(it));
    it = f.t.erase_and_dispose(it, [](rec *) {});
    EXPECT_TRUE(cursor_compare(it));
    it = f.t.erase(it, std::next(it, 3));
    EXPECT_TRUE(cursor_compare(it));
    EXPECT_EQ(f.t.extract(it)->key, 20);
}

TEST(ThrowingComparatorReport, ErasuresAtAnIteratorGiveTheCursorItsComparatorBack)
{
    expect_cursor_comparator_after_erasures<plain_set>();
    expect_cursor_comparator_after_erasures<context_set>();
    expect_cursor_comparator_after_erasures<inline_plain_set>();
    expect_cursor_comparator_after_erasures<inline_context_set>();
}

// The report goes through the misuse handler, which a program may replace.
[[noreturn]] void log_and_exit(const char *operation, const char *check)
{
    std::fprintf(stderr, "handled %s / %s\n", operation, check);
    std::_Exit(3);
}

TEST(ThrowingComparatorReport, GoesThroughTheMisuseHandler)
{
    fixture<plain_set> f;
    EXPECT_EXIT(
        {
            vorbel::set_misuse_handler(&log_and_exit);
            run(action::insert, f);
        },
        testing::ExitedWithCode(3), "^handled insert / the comparator threw; comparators must not throw\n$");
}

} // namespace
