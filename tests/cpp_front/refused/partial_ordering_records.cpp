// expect: cannot promise the antisymmetry the tree needs
// A record comparator returning std::partial_ordering: NaN keys would
// compare neither way.
#include <vorbel/gbt.hpp>

struct sample {
    double value;
    gbt_node hook;
};
struct by_value {
    std::partial_ordering operator()(const sample &a, const sample &b) const { return a.value <=> b.value; }
};

int main()
{
    vorbel::tree<sample, &sample::hook, by_value> t;
    sample s{1.0, {}};
    return t.insert(s).second ? 0 : 1;
}
