// expect: cannot promise the antisymmetry the tree needs
// std::compare_three_way on double keys yields std::partial_ordering.
#include <vorbel/gbt.hpp>

#include <functional>

struct sample {
    double value;
    gbt_node hook;
};

int main()
{
    vorbel::tree<sample, &sample::hook, vorbel::key_of<&sample::value, std::compare_three_way>> t;
    return t.contains(1.0) ? 1 : 0;
}
