// expect: the comparator cannot be called with these argument types: a search key of another type than key_type
// A std::string_view searched for with a key comparator on std::string
// alone: the cause is the key's type (std::string_view does not convert to
// std::string implicitly), not the comparator's const-ness.
#include <vorbel/gbt.hpp>

#include <functional>
#include <string>
#include <string_view>

struct word {
    std::string text;
    vorbel::hook hook;
};

int main()
{
    vorbel::tree<word, &word::hook, vorbel::key_of<&word::text, std::less<std::string>>> words;
    return words.contains(std::string_view("kiwi")) ? 1 : 0;
}
