// libvorbel in a process with no host: linked against libvorbel only (not
// libvorbel-host), it loads, works on ordinary memory, and its trace entry
// reports that there is no trace service.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>

#include "vorbel/gbt.h"

namespace {

TEST(NoHost, NoHostSymbolInTheProcess)
{
    const char *host_symbols[] = {"__mox_readptr",         "__mox_read32", "__mox_writeptr",
                                  "__mox_write32",         "__mox_memset", "__mox_context",
                                  "__trc_register_module", "__trc_record", "vorbel_host_begin"};
    for (const char *name : host_symbols)
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    EXPECT_NE(dlsym(RTLD_DEFAULT, "gbt_root_init"), nullptr);
}

TEST(NoHost, RecordFunctionsOnOrdinaryMemory)
{
    gbt_root root;
    std::memset(&root, 0xcd, sizeof root);
    gbt_root_init(&root);
    EXPECT_EQ(root.root_node, nullptr);
    EXPECT_EQ(root.treeweight, 1u);
    EXPECT_EQ(root.deletions, 0u);
    EXPECT_EQ(root.suspended, 0u);
    EXPECT_EQ(gbt_size(&root), 0u);
    EXPECT_EQ(gbt_get_treeweight(&root), 1u);
    EXPECT_EQ(gbt_get_root_node(&root), nullptr);
    EXPECT_EQ(gbt_sizeof_root(), sizeof(gbt_root));
    gbt_suspend_rebalancing(&root);
    EXPECT_NE(root.suspended, 0u);
    gbt_resume_rebalancing(&root);
    EXPECT_EQ(root.suspended, 0u);

    gbt_node node{&node, &node};
    gbt_node_init(&node);
    EXPECT_EQ(node.left, nullptr);
    EXPECT_EQ(node.right, nullptr);
    gbt_lookup_node key{&node, &node};
    gbt_lookup_node_init(&key);
    EXPECT_EQ(key.left, nullptr);
    EXPECT_EQ(key.right, nullptr);

    // A hand-set weight reads back through the accessors of the library.
    root.treeweight = 42;
    root.root_node = &node;
    EXPECT_EQ(gbt_size(&root), 41u);
    EXPECT_EQ(gbt_get_root_node(&root), &node);
}

TEST(NoHost, TraceInitReportsNoService)
{
    EXPECT_EQ(vorbel_trace_init(), -1);
    EXPECT_EQ(g_vorbel_trace_module_id, 0);
}

} // namespace
