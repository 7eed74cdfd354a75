// libvorbel from C++: the basic.c example with vorbel/gbt.hpp.
//
// The tree still never allocates: it links the records we own through their
// hook member, and the ordering is a type, turned into the C comparator at
// compile time. The hook is a vorbel::hook rather than a bare gbt_node: the
// same 16 bytes and the same code, but in checked mode (VORBEL_CHECKED, on in
// Debug builds through the CMake package) it knows whether its record is
// linked, so that inserting a record of another tree, or moving or
// destroying a linked one, is reported instead of corrupting a tree.
#include <vorbel/gbt.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct fruit {
    std::string name;
    int calories = 0;
    vorbel::hook hook{};
};

// Ordered by name; find("kiwi") works with anything comparable to a std::string.
using basket_tree = vorbel::tree<fruit, &fruit::hook, vorbel::key_of<&fruit::name>>;

void print_all(const basket_tree &basket)
{
    std::printf("  %zu fruits:", basket.size());
    for (const fruit &f : basket) // in order; steps never call the comparator
        std::printf(" %s", f.name.c_str());
    std::printf("\n");
}

} // namespace

int main()
{
    std::vector<fruit> fruits = {{"pear", 57},  {"apple", 52},  {"fig", 74},  {"kiwi", 61},
                                 {"mango", 60}, {"banana", 89}, {"plum", 46}, {"cherry", 50}};
    fruit second_pear{"pear", 0};
    std::vector<fruit> crate; // filled below, before its records are linked
    // The records come first: the tree goes before them, and a linked record
    // must not be destroyed.
    basket_tree basket;
    std::printf("insert %zu fruits\n", fruits.size());
    for (fruit &f : fruits)
        basket.insert(f);
    print_all(basket);

    // Like std::set: a duplicate is refused and the present element returned.
    auto [present, inserted] = basket.insert(second_pear);
    if (!inserted)
        std::printf("a second \"pear\" is refused; the tree keeps the first (%d kcal)\n", present->calories);

    std::printf("contains \"kiwi\": %s\n", basket.contains("kiwi") ? "yes" : "no");
    std::printf("contains \"grape\": %s\n", basket.contains("grape") ? "yes" : "no");

    std::printf("from \"c\" to \"m\":");
    const auto stop = basket.lower_bound("m");
    for (auto it = basket.lower_bound("c"); it != stop; ++it)
        std::printf(" %s", it->name.c_str());
    std::printf("\n");

    std::printf("backwards:");
    for (auto it = basket.rbegin(); it != basket.rend(); ++it)
        std::printf(" %s", it->name.c_str());
    std::printf("\n");

    // erase by key gives a count; extract gives the record back (it is ours).
    fruit *fig = basket.extract("fig");
    std::printf("extract \"fig\": %s\n", fig == &fruits[2] ? "got fruits[2] back" : "not found");
    std::printf("erase \"fig\" again: %zu removed\n", basket.erase("fig"));
    print_all(basket);

    // Many insertions at once: suspend rebalancing, rebuild once at the end.
    for (int i = 0; i < 1000; ++i) {
        // Appended rather than "z" + std::to_string(...): for that operator+
        // GCC 12 (-O2, C++20) reports a false -Wrestrict inside libstdc++.
        std::string name = "z";
        name += std::to_string(1000 + i);
        crate.push_back({name, i});
    }
    {
        auto guard = basket.bulk_load();
        for (fruit &f : crate)
            basket.insert(f);
    } // rebalancing resumes here and the whole tree is rebuilt perfectly balanced
    std::printf("after a bulk load of %zu more: %zu fruits, first %s, last %s\n", crate.size(), basket.size(),
                basket.begin()->name.c_str(), basket.rbegin()->name.c_str());
    return 0;
}
