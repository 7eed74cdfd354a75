// expect: a linking operation (insert) takes a non-const record, T& or T*, never a const one or a temporary
// variants: INSERT INSERT_WITH_HINT INSERT_POINTER INSERT_POINTER_WITH_HINT INSERT_RANGE INSERTER TEMPORARY
// A record the tree would link and write to, given const: at compile time,
// not at the first write into read-only memory.
#include <vorbel/gbt.hpp>

#include <algorithm>
#include <iterator>
#include <vector>

struct entry {
    int key;
    vorbel::hook hook;
};
using entries = vorbel::tree<entry, &entry::hook, vorbel::key_of<&entry::key>>;

const entry fixed{7, {}};

int main()
{
    entries t;
    const std::vector<entry> records(3);
#if defined(INSERT)
    t.insert(fixed);
#elif defined(INSERT_WITH_HINT)
    t.insert(t.end(), fixed);
#elif defined(INSERT_POINTER)
    t.insert(&fixed);
#elif defined(INSERT_POINTER_WITH_HINT)
    t.insert(t.cend(), &fixed);
#elif defined(INSERT_RANGE)
    t.insert(records.begin(), records.end());
#elif defined(INSERTER)
    std::copy(records.begin(), records.end(), std::inserter(t, t.end()));
#elif defined(TEMPORARY)
    t.insert(entry{8, {}});
#endif
    return static_cast<int>(t.size());
}
