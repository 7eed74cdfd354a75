// expect: with several hook bases name one, vorbel::base_hook_of<Base>
// A record in two trees through two hook bases: vorbel::base_hook cannot
// tell which one a tree links.
#include <vorbel/gbt.hpp>

struct by_name : vorbel::hook {};
struct by_id : vorbel::hook {};
struct user : by_name, by_id {
    long id = 0;
};

int main()
{
    vorbel::tree<user, vorbel::base_hook, vorbel::key_of<&user::id>> ids;
    return static_cast<int>(ids.size());
}
