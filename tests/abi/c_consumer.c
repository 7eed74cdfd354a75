/* A plain C program against the public header: builds a tree, walks it both
 * ways, deletes from it by key and by position, compares with a context;
 * exits nonzero on the first wrong result. */
#include <stddef.h>
#include <stdio.h>

#include "vorbel/gbt.h"

/* A record of its own: C, with the node after the key. */
struct record {
    long key;
    gbt_node node;
};

#define RECORD_OF(n) ((const struct record *)((const char *)(n)-offsetof(struct record, node)))

static int32_t compare(const gbt_node *a, const gbt_node *b)
{
    const long x = RECORD_OF(a)->key, y = RECORD_OF(b)->key;
    return x < y ? -1 : x > y;
}

/* Counts its calls in the context. */
static int32_t compare_ctx(const gbt_node *a, const gbt_node *b, void *context)
{
    ++*(long *)context;
    return compare(a, b);
}

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                    \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

enum { count = 1000 };

int main(void)
{
    static struct record records[count];
    gbt_root root;
    struct record probe;
    gbt_cursor cursor;
    const gbt_node *node;
    long expected, calls = 0;
    gbt_node *first;
    int i;

    CHECK(gbt_sizeof_root() == sizeof(gbt_root));
    gbt_root_init(&root);
    CHECK(gbt_size(&root) == 0 && gbt_get_treeweight(&root) == 1 && gbt_get_root_node(&root) == NULL);

    /* keys 0, 7, 14, ... inserted in a scattered order */
    for (i = 0; i < count; ++i) {
        records[i].key = (long)((i * 389) % count) * 7;
        CHECK(gbt_insert(&root, &records[i].node, compare) == &records[i].node);
    }
    CHECK(gbt_size(&root) == count);

    gbt_lookup_node_init(&probe.node);
    probe.key = 7 * 500;
    CHECK(gbt_lookup(&root, &probe.node, compare) != NULL);
    CHECK(RECORD_OF(gbt_lookup(&root, &probe.node, compare))->key == 3500);
    probe.key = 3501;
    CHECK(gbt_lookup(&root, &probe.node, compare) == NULL);
    CHECK(RECORD_OF(gbt_get_next(&root, &probe.node, compare))->key == 3507);
    CHECK(RECORD_OF(gbt_get_prev(&root, &probe.node, compare))->key == 3500);

    expected = 0;
    for (node = gbt_cursor_first(&cursor, &root, compare); node; node = gbt_cursor_next(&cursor)) {
        CHECK(RECORD_OF(node)->key == expected);
        expected += 7;
    }
    CHECK(expected == 7L * count);
    for (node = gbt_get_last(&root); node; node = gbt_get_prev_threaded(&root, node, compare)) {
        expected -= 7;
        CHECK(RECORD_OF(node)->key == expected);
    }
    CHECK(expected == 0);

    for (i = 0; i < count; i += 2) {
        probe.key = records[i].key;
        CHECK(gbt_delete(&root, &probe.node, compare) == &records[i].node);
        CHECK(gbt_lookup(&root, &probe.node, compare) == NULL);
    }
    CHECK(gbt_size(&root) == count / 2);
    gbt_perfect_balance_root(&root, gbt_get_treeweight(&root));
    CHECK(gbt_size(&root) == count / 2);

    /* 1.1: a context comparator, inclusive bounds, deletion at a position */
    first = gbt_get_first(&root);
    probe.key = RECORD_OF(first)->key;
    CHECK(gbt_get_next_or_equal_ctx(&root, &probe.node, compare_ctx, &calls) == first);
    CHECK(calls > 0);
    CHECK(gbt_get_prev_or_equal(&root, &probe.node, compare) == first);
    CHECK(gbt_cursor_seek_ctx(&cursor, &root, &probe.node, compare_ctx, &calls) == first);
    CHECK(gbt_cursor_delete(&cursor) == first);
    CHECK(gbt_cursor_node(&cursor) == gbt_get_first(&root));
    CHECK(gbt_delete_first(&root) == gbt_cursor_node(&cursor));
    CHECK(RECORD_OF(gbt_delete_last(&root))->key == 7L * (count - 1));
    CHECK(gbt_size(&root) == count / 2 - 3);
    puts("c consumer ok");
    return 0;
}
