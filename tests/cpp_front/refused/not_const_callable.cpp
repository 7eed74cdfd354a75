// expect: the comparator must be callable as const
// A comparator with state whose call operator is not const.
#include <vorbel/gbt.hpp>

struct entry {
    int key;
    gbt_node hook;
};
struct counting_less {
    long *calls;
    bool operator()(int a, int b)
    {
        ++*calls;
        return a < b;
    }
};

int main()
{
    long calls = 0;
    vorbel::tree<entry, &entry::hook, vorbel::key_of<&entry::key, counting_less>> t(counting_less{&calls});
    entry e{1, {}};
    return t.insert(e).second ? 0 : 1;
}
