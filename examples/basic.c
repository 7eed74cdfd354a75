/*
 * libvorbel from C in five minutes: records that embed a gbt_node, one
 * comparator, insert, lookup, an ordered walk with a cursor, delete.
 *
 * The library never allocates: the records below live in an array on the
 * stack, and the tree is just a 24-byte gbt_root linking their nodes.
 */
#include <vorbel/gbt.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* A record of ours. The gbt_node may sit anywhere in it. */
struct fruit {
    const char *name;
    int calories;
    gbt_node node;
};

/* From a node back to its record. */
static const struct fruit *fruit_of(const gbt_node *n)
{
    return (const struct fruit *)((const char *)n - offsetof(struct fruit, node));
}

/* Negative, zero or positive as a orders before, equal to or after b. The
 * library calls it with its arguments in either order, so it must be
 * antisymmetric, which strcmp is. */
static int32_t by_name(const gbt_node *a, const gbt_node *b)
{
    return strcmp(fruit_of(a)->name, fruit_of(b)->name);
}

static void print_all(const gbt_root *root)
{
    gbt_cursor cursor; /* a cursor walks in order without calling by_name */
    gbt_node *n;
    printf("  %u fruits:", gbt_size(root));
    for (n = gbt_cursor_first(&cursor, root, by_name); n != NULL; n = gbt_cursor_next(&cursor))
        printf(" %s", fruit_of(n)->name);
    printf("\n");
}

int main(void)
{
    struct fruit basket[] = {
        {"pear", 57, {0}},  {"apple", 52, {0}},  {"fig", 74, {0}},  {"kiwi", 61, {0}},
        {"mango", 60, {0}}, {"banana", 89, {0}}, {"plum", 46, {0}}, {"cherry", 50, {0}},
    };
    struct fruit second_pear = {"pear", 0, {0}};
    const size_t count = sizeof basket / sizeof basket[0];
    gbt_root root;
    size_t i;

    gbt_root_init(&root);
    printf("insert %zu fruits\n", count);
    for (i = 0; i < count; ++i)
        gbt_insert(&root, &basket[i].node, by_name);
    print_all(&root);

    /* Equal records are refused: insert returns the one already present. */
    if (gbt_insert(&root, &second_pear.node, by_name) != &second_pear.node)
        printf("a second \"pear\" is refused; the tree keeps the first (%d kcal)\n",
               fruit_of(gbt_lookup(&root, &second_pear.node, by_name))->calories);

    /* Lookup takes a key record: any object whose node the comparator maps
     * to a name. It is never linked. */
    {
        struct fruit key = {"kiwi", 0, {0}};
        const gbt_node *found = gbt_lookup(&root, &key.node, by_name);
        printf("lookup \"kiwi\": %s\n", found ? "found" : "missing");
        key.name = "grape";
        printf("lookup \"grape\": %s\n", gbt_lookup(&root, &key.node, by_name) ? "found" : "missing");
    }

    /* A cursor can also start at the first record not before a key. */
    {
        struct fruit key = {"c", 0, {0}};
        gbt_cursor cursor;
        gbt_node *n;
        printf("from \"c\" to \"m\":");
        for (n = gbt_cursor_seek(&cursor, &root, &key.node, by_name);
             n != NULL && strcmp(fruit_of(n)->name, "m") < 0; n = gbt_cursor_next(&cursor))
            printf(" %s", fruit_of(n)->name);
        printf("\n");
    }

    /* Delete returns the removed record, which is ours again. */
    {
        struct fruit key = {"fig", 0, {0}};
        gbt_node *removed = gbt_delete(&root, &key.node, by_name);
        printf("delete \"fig\": %s\n", removed == &basket[2].node ? "removed basket[2]" : "not found");
        printf("delete \"fig\" again: %s\n", gbt_delete(&root, &key.node, by_name) ? "removed" : "not found");
    }
    print_all(&root);
    return 0;
}
