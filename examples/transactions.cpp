// A tree in the stand-in host's transactional region, and the library's trace
// message decoded offline.
//
//  1. Build a tree of accounts in a committed transaction.
//  2. Insert and delete a batch in a transaction, then abort it: the tree's
//     bytes and contents are exactly as before.
//  3. Run the same batch again and commit it.
//  4. Provoke the library's one trace message, dump the host's trace records
//     and decode them with vorbel-trace.
//
// Usage: transactions [DUMP_FILE]   (default: transactions.trace)
// Region records keep a bare gbt_node (see account below), which checked
// builds would otherwise warn of.
#define VORBEL_BARE_HOOK_OK
#include <vorbel/gbt.hpp>
#include <vorbel/standin_host.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Host interface: the access context of the calling thread's transaction and
// the accessor for 32-bit fields. The library calls the same functions for
// every write to a record in the region; so does this program for its own
// fields there.
const void *__mox_context(void);
void __mox_write32(void *addr, uint32_t value, uint64_t tag, void *handle);
extern char **environ;
}

namespace {

constexpr std::uint64_t access_tag = 0x4000000000000001;

struct host_context {
    const void *host_word;
    void *handle;
    std::uintptr_t read_limit;
};

// Region addresses (bit 62 set) cannot be dereferenced: their bytes are read
// at the backing address, as the library itself does for direct reads.
template <class T>
const T &backing(const T &object)
{
    return *static_cast<const T *>(vorbel_host_region_backing(&object));
}

// Writes a field in the region: inside a transaction, through the accessor,
// which logs the old bytes for an abort.
void region_write(std::uint32_t &field, std::uint32_t value)
{
    const auto *context = static_cast<const host_context *>(__mox_context());
    __mox_write32(&field, value, access_tag, context->handle);
}

// A bare gbt_node, not the vorbel::hook of basic.cpp and of the deep tree
// below: the front never reads or writes region records itself, so there a
// hook could not keep its linked state.
struct account {
    std::uint32_t id;
    std::uint32_t balance;
    gbt_node hook;
};

// Reads ids through backing(): works for records in the region and for key
// records in ordinary memory alike.
struct by_id {
    int operator()(const account &a, const account &b) const
    {
        const std::uint32_t x = backing(a).id, y = backing(b).id;
        return (x > y) - (x < y);
    }
};

// The root record lives in the region too, so the tree is a tree_ref over it.
using ledger = vorbel::tree_ref<account, &account::hook, by_id>;

constexpr std::size_t opening_accounts = 16;
constexpr std::size_t batch_insertions = 4;
constexpr std::size_t batch_deletions = 3;

struct bank {
    gbt_root root;
    account accounts[opening_accounts + batch_insertions];
};

// Outside a transaction the library has no context and must not touch the
// region at all, reads included: reading the tree needs a transaction too.
class read_transaction {
public:
    read_transaction() : own_(vorbel_host_in_transaction() == 0)
    {
        if (own_)
            vorbel_host_begin(VORBEL_HOST_READ_DIRECT);
    }
    ~read_transaction()
    {
        if (own_)
            vorbel_host_commit(); // nothing was written
    }
    read_transaction(const read_transaction &) = delete;
    read_transaction &operator=(const read_transaction &) = delete;

private:
    bool own_;
};

std::vector<std::uint32_t> ids_in_order(const ledger &tree)
{
    read_transaction reading;
    std::vector<std::uint32_t> ids;
    for (const account &a : tree)
        ids.push_back(backing(a).id);
    return ids;
}

void print_ids(const char *label, const ledger &tree)
{
    const std::vector<std::uint32_t> ids = ids_in_order(tree);
    std::printf("%s (%zu):", label, ids.size());
    for (std::uint32_t id : ids)
        std::printf(" %u", id);
    std::printf("\n");
}

void print_access_counts(const char *label)
{
    vorbel_host_access_counts c;
    vorbel_host_get_access_counts(&c);
    std::printf("  %s: readptr %llu, read32 %llu, writeptr %llu, write32 %llu, memset %llu\n", label,
                static_cast<unsigned long long>(c.readptr), static_cast<unsigned long long>(c.read32),
                static_cast<unsigned long long>(c.writeptr), static_cast<unsigned long long>(c.write32),
                static_cast<unsigned long long>(c.memset));
}

// The batch: open the new accounts, close some old ones.
void run_batch(bank *b, ledger &tree)
{
    for (std::size_t i = 0; i < batch_insertions; ++i) {
        account &a = b->accounts[opening_accounts + i];
        region_write(a.id, static_cast<std::uint32_t>(105 + 20 * i));
        region_write(a.balance, 1);
        tree.insert(a);
    }
    for (std::size_t i = 0; i < batch_deletions; ++i) {
        const account key{static_cast<std::uint32_t>(100 + 50 * i), 0, {}};
        tree.erase(key);
    }
}

int height(const gbt_node *n) { return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right)); }

// The path of the library that is loaded, for the decoder.
std::string loaded_library()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&gbt_insert), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

std::string directory_of(const std::string &path) { return path.substr(0, path.rfind('/') + 1); }

// The decoder: the one this example was built with (VORBEL_TRACE_TOOL, in the
// source tree), else one next to this program, else the one in the bin/
// folder of the prefix the loaded libvorbel lies in (PREFIX/lib or
// PREFIX/lib/<multiarch>), else vorbel-trace from PATH.
std::string trace_tool(const std::string &library)
{
    std::vector<std::string> candidates;
#ifdef VORBEL_TRACE_TOOL
    candidates.push_back(VORBEL_TRACE_TOOL);
#endif
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        candidates.push_back(directory_of(std::string(self, static_cast<std::size_t>(length))) +
                             "vorbel-trace");
    if (library.find('/') != std::string::npos) {
        candidates.push_back(directory_of(library) + "../bin/vorbel-trace");
        candidates.push_back(directory_of(library) + "../../bin/vorbel-trace");
    }
    for (const std::string &candidate : candidates) {
        if (access(candidate.c_str(), X_OK) != 0)
            continue;
        char *resolved = realpath(candidate.c_str(), nullptr); // without the ../ steps
        const std::string tool = resolved != nullptr ? resolved : candidate;
        std::free(resolved);
        return tool;
    }
    return "vorbel-trace";
}

// Runs args[0] (searched in PATH when it has no slash) and returns its exit
// status, or -1 when it could not run or did not exit.
int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        std::fprintf(stderr, "transactions: cannot run %s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A tree (ordinary memory) that makes the library's counting stack spill:
// with rebalancing suspended, a left spine of `two_child` nodes that each
// also have a right leaf, continued by a plain left chain down to depth 39.
// After resuming, one more node at depth 40 is deeper than any weight admits
// and too deep for a partial rebuild: the library counts the whole tree, and
// its walk keeps every spine node's right child pending, 32 at most.
struct entry {
    long key;
    vorbel::hook hook{};
};
using entry_tree = vorbel::tree<entry, &entry::hook, vorbel::key_of<&entry::key>>;

bool provoke_trace_message()
{
    constexpr int two_child = 36, chain = 39;
    std::vector<entry> spine(chain + 1), leaves(two_child);
    entry_tree deep;
    gbt_suspend_rebalancing(deep.c_root());
    for (int i = 0; i < chain; ++i) {
        spine[static_cast<std::size_t>(i)].key = 1000 - 10 * i;
        deep.insert(spine[static_cast<std::size_t>(i)]);
        if (i < two_child) {
            leaves[static_cast<std::size_t>(i)].key = 1000 - 10 * i + 5; // between it and its parent
            deep.insert(leaves[static_cast<std::size_t>(i)]);
        }
    }
    gbt_resume_rebalancing(deep.c_root());
    std::printf("deep tree: %zu nodes, height %d, rebalancing resumed\n", deep.size(),
                height(gbt_get_root_node(deep.c_root())));

    const std::size_t before = vorbel_host_trace_count();
    spine[chain].key = 1000 - 10 * chain;
    deep.insert(spine[chain]); // lands at depth 40
    const std::size_t emitted = vorbel_host_trace_count() - before;
    std::printf(
        "insert at depth %d: %zu trace record(s); tree rebuilt to height %d, %zu nodes in order: %s\n",
        chain + 1, emitted, height(gbt_get_root_node(deep.c_root())), deep.size(),
        std::is_sorted(deep.begin(), deep.end(), [](const entry &a, const entry &b) { return a.key < b.key; })
            ? "yes"
            : "no");
    return emitted == 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dump = argc > 1 ? argv[1] : "transactions.trace";
    std::printf(
        "A ledger of accounts (their ids are listed below) in a tree whose root and records lie in\n"
        "the stand-in host's transactional region: the library writes there only through the host's\n"
        "accessors (the calls are counted), so that aborting a batch of %zu openings and %zu closings\n"
        "leaves the tree byte for byte as before; the batch is then committed. Last, a tree grown too\n"
        "deep while rebalancing was suspended makes the library emit its one trace message, which\n"
        "vorbel-trace decodes from the host's dump with the texts stored in libvorbel.so.\n\n",
        batch_insertions, batch_deletions);
    const int registered = vorbel_trace_init();
    std::printf("vorbel_trace_init() = %d (module id %u)\n", registered,
                static_cast<unsigned>(g_vorbel_trace_module_id));

    auto *b = static_cast<bank *>(vorbel_host_region_alloc(sizeof(bank)));
    if (b == nullptr) {
        std::fprintf(stderr, "transactions: region exhausted\n");
        return 1;
    }
    std::printf("bank at region address %p (backing %p), %zu bytes\n", static_cast<void *>(b),
                vorbel_host_region_backing(b), sizeof(bank));
    ledger tree(b->root);

    // 1. Open the accounts in one transaction. In the mediated mode every
    //    read of the region goes through the accessors too.
    vorbel_host_reset_access_counts();
    vorbel_host_begin(VORBEL_HOST_READ_MEDIATED);
    gbt_root_init(&b->root);
    for (std::size_t i = 0; i < opening_accounts; ++i) {
        account &a = b->accounts[i];
        region_write(a.id, static_cast<std::uint32_t>(100 + 10 * ((i * 7) % opening_accounts)));
        region_write(a.balance, 100);
        tree.insert(a);
    }
    vorbel_host_commit();
    print_ids("committed", tree);
    print_access_counts("accessor calls, mediated reads");

    // 2. A batch, aborted.
    std::vector<unsigned char> snapshot(sizeof(bank));
    std::memcpy(snapshot.data(), vorbel_host_region_backing(b), sizeof(bank));
    const std::vector<std::uint32_t> ids_before = ids_in_order(tree);

    vorbel_host_reset_access_counts();
    vorbel_host_begin(VORBEL_HOST_READ_DIRECT);
    run_batch(b, tree);
    print_ids("inside the transaction", tree);
    vorbel_host_abort();
    print_access_counts("accessor calls, direct reads");

    const bool bytes_same = std::memcmp(snapshot.data(), vorbel_host_region_backing(b), sizeof(bank)) == 0;
    const bool ids_same = ids_in_order(tree) == ids_before;
    print_ids("after abort", tree);
    std::printf("  %zu bytes of root and records %s, contents %s\n", sizeof(bank),
                bytes_same ? "identical" : "DIFFER", ids_same ? "unchanged" : "CHANGED");

    // 3. The same batch, committed.
    vorbel_host_begin(VORBEL_HOST_READ_DIRECT);
    run_batch(b, tree);
    vorbel_host_commit();
    print_ids("after commit", tree);
    const bool committed = ids_in_order(tree).size() == opening_accounts + batch_insertions - batch_deletions;

    // 4. The trace message, dumped and decoded. Its text reads like a
    //    failure, so say first that it is the one this part sets out to show.
    std::printf("\n-- Demonstration: the library's trace message, provoked on purpose. The message\n"
                "-- \" stackoverflow in gbt stack\" decoded below is expected, not a failure: the\n"
                "-- rebuild of a tree grown this deep while rebalancing was suspended outgrows the\n"
                "-- library's 32-entry counting stack, so it records the message once and finishes\n"
                "-- the insertion without the stack.\n");
    const bool traced = provoke_trace_message();
    if (vorbel_host_trace_dump(dump.c_str()) != 0) {
        std::perror(dump.c_str());
        return 1;
    }
    const std::string library = loaded_library(), tool = trace_tool(library);
    std::printf("decoding %s with %s decode %s:\n", dump.c_str(), tool.c_str(), library.c_str());
    const int decoded = run_tool({tool, "decode", library, dump});
    if (decoded != 0)
        std::printf("vorbel-trace exited with %d\n", decoded);

    const bool ok = bytes_same && ids_same && committed && traced && decoded == 0;
    std::printf("%s\n", ok ? "all as expected" : "UNEXPECTED RESULT");
    return ok ? 0 : 1;
}
