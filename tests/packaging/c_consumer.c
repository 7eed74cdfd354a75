/* Built against an installed libvorbel through pkg-config. */
#include <vorbel/gbt.h>

#include <stddef.h>
#include <stdio.h>

/* A record of its own: this program sees only the installed headers. */
struct entry {
    int key;
    gbt_node node;
};

static const struct entry *entry_of(const gbt_node *n)
{
    return (const struct entry *)((const char *)n - offsetof(struct entry, node));
}

static int32_t by_key(const gbt_node *a, const gbt_node *b)
{
    const int x = entry_of(a)->key, y = entry_of(b)->key;
    return (x > y) - (x < y);
}

int main(void)
{
    struct entry entries[32];
    gbt_root root;
    gbt_cursor cursor;
    gbt_node *n;
    int i, expected = 0;

    gbt_root_init(&root);
    for (i = 0; i < 32; ++i) {
        entries[i].key = (i * 13) % 32;
        if (gbt_insert(&root, &entries[i].node, by_key) != &entries[i].node)
            return 1;
    }
    for (n = gbt_cursor_first(&cursor, &root, by_key); n != NULL; n = gbt_cursor_next(&cursor))
        if (entry_of(n)->key != expected++)
            return 2;
    if (expected != 32 || gbt_size(&root) != 32 || gbt_delete(&root, &entries[5].node, by_key) == NULL)
        return 3;
    printf("C consumer: libvorbel %d.%d.%d, 32 nodes in order, %u after one deletion\n", VORBEL_VERSION_MAJOR,
           VORBEL_VERSION_MINOR, VORBEL_VERSION_PATCH, gbt_size(&root));
    return 0;
}
