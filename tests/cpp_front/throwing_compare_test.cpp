// A comparator that throws: the library's calls cannot pass an exception
// on, so the comparators the front hands them (and its own comparisons)
// catch it and end the process with one line naming the operation. Built
// unchecked and at checked levels 1 and 2; every case is run with a
// stateless ordering (plain C comparators) and with one with state (the
// _ctx calls).
#include <vorbel/gbt.hpp>

#include <gtest/gtest.h>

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
using plain_set = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, throwing_less>>;
using context_set = vorbel::tree<rec, &rec::hook, vorbel::key_of<&rec::key, throwing_three_way>>;

template <class Tree>
Tree make_tree()
{
    if constexpr (std::is_same_v<Tree, plain_set>)
        return Tree();
    else
        return Tree(throwing_three_way{&g_armed});
}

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
        if constexpr (std::is_same_v<Tree, plain_set>)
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
    }
    g_armed = false;
}

struct throw_case {
    const char *name;
    action act;
    const char *operation; // nullptr: the action calls no comparator
};

// Level 2 checks the tree before and after every change: with the order.
constexpr const char *at_level_two(const char *operation) { return level >= 2 ? operation : nullptr; }

const throw_case cases[] = {
    {"Insert", action::insert, "insert"},
    {"InsertWithHint", action::insert_with_hint, "insert"},
    {"InsertPointer", action::insert_pointer, "insert"},
    {"FindByKey", action::find_key, "find"},
    {"FindByRecord", action::find_record, "find"},
    {"Contains", action::contains, "contains"},
    {"Count", action::count, "count"},
    {"EraseByKey", action::erase_key, "erase"},
    {"EraseByRecord", action::erase_record, "erase"},
    {"ExtractByKey", action::extract_key, "extract"},
    {"EraseAndDisposeByKey", action::erase_and_dispose_key, "erase_and_dispose"},
    {"EraseAtAnIteratorWithoutPath", action::erase_stale_iterator, "erase"},
    {"ExtractAtAnIteratorWithoutPath", action::extract_stale_iterator, "extract"},
    {"LowerBound", action::lower_bound, "lower_bound"},
    {"UpperBound", action::upper_bound, "upper_bound"},
    {"EqualRange", action::equal_range, "equal_range"},
    {"AssignSorted", action::assign_sorted, "assign_sorted"},
    {"StepOfAnIteratorWithoutPath", action::step_stale_iterator, "iterator step or C call"},
    {"StepPastTheCursorsPath", action::step_past_the_path, "iterator step or C call"},
    {"CCallWithTheTreesComparator", action::c_call, "iterator step or C call"},
    {"TreesEqual", action::trees_equal, "operator=="},
    {"TreesLess", action::trees_less, "operator<"},
    {"PopFront", action::pop_front, at_level_two("pop_front")},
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

TEST_P(ThrowingComparator, EndsTheProcessNamingTheOperation)
{
    expect_report<plain_set>(GetParam());
    expect_report<context_set>(GetParam());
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
        if constexpr (std::is_same_v<Tree, plain_set>)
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
