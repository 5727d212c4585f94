// kestrix-filter: the command-line front end on Kestrix's filtering engine (see --help).
#include "core/folders.h"
#include "core/log.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"
#include "tools/commandline.h"
#include "tools/filterdata.h"
#include "tools/filtertool.h"
#include "tools/stderrlog.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A separate profile: the three XDG folders inside the given folder, set before anything
// reads them.
bool useDataDir(const std::string& folder) {
    const QDir root(QString::fromStdString(folder));
    const std::pair<const char*, const char*> homes[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}};
    for (const auto& [variable, name] : homes) {
        const QString path = root.absoluteFilePath(QString::fromLatin1(name));
        if (!QDir().mkpath(path))
            return false;
        ::setenv(variable, QFile::encodeName(path).constData(), 1);
    }
    return true;
}

// Reading a large token table makes hundreds of thousands of small records. Touched a 4 KB
// page at a time, their memory costs a page fault each few records; in transparent huge pages
// it costs one per 2 MB. The heap is grown once by kHugeHeap and marked for huge pages, and
// kept: freed memory stays in it instead of going back to the system. Nothing here is
// needed for correctness, so a call that fails changes nothing.
void preferHugePages() {
    constexpr std::size_t kBlock = 16 << 20; // below the largest mmap threshold (32 MB)
    constexpr std::size_t kBlocks = 6;
    constexpr std::size_t kHugeHeap = kBlock * kBlocks;
    constexpr std::uintptr_t kHugePage = 2 << 20;
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHugeHeap));
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kBlock));
    std::array<void*, kBlocks> blocks{};
    for (void*& block : blocks)
        block = std::malloc(kBlock);
    const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
    if (*low && *high) {
        const auto start =
            (reinterpret_cast<std::uintptr_t>(*low) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(*high) + kBlock) & ~(kHugePage - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    for (void* block : blocks)
        std::free(block);
}

// Keeps the heap's free space below the next 2 MB boundary in one allocation that lives as long
// as the program and is never touched (address space only), and marks the next `size` bytes of
// the heap above it for transparent huge pages. Nothing changes when the heap does not lie as
// glibc's main heap does (another allocator, no brk heap).
void startTheHeapOnAHugePage(std::size_t size) {
    constexpr std::uintptr_t kHugePage = 2 << 20;
    constexpr std::uintptr_t kChunkHeader = 2 * sizeof(std::size_t);
    // The heap's top chunk, which the next allocations are cut from, ends at the break.
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(::sbrk(0)) - ::mallinfo2().keepcost;
    const std::uintptr_t boundary = (top + 4 * kChunkHeader + kHugePage - 1) & ~(kHugePage - 1);
    // Taken from the top chunk, it ends where the next chunk's header leaves its memory on the
    // boundary.
    void* below = std::malloc(boundary - top - 2 * kChunkHeader);
    void* block = std::malloc(size);
    const bool placed = below && block == reinterpret_cast<void*>(boundary);
    if (placed)
        ::madvise(block, size, MADV_HUGEPAGE);
    std::free(block); // back to the top chunk, on the boundary
    if (!placed)
        std::free(below);
}

// A run that judges a message or a few takes a few MB of heap, from the main thread and from
// the filtering queue's. Each 4 KB page that the heap takes from the system costs a page fault,
// the largest cost of such a run after loading the libraries, and a page given back and taken
// again costs another. Here all threads share one heap, which grows in steps of kHeapStep and
// gives nothing back before the end, and whose next kHugeHeap bytes lie in transparent huge
// pages: the first touch of each 2 MB costs one fault instead of 512. Where the system gives
// no huge pages, they are ordinary pages, as before. SQLite's page cache lives in this heap
// too, which is why the token file is read into it rather than mapped (a fault per page read).
void keepTheHeap() {
    constexpr int kHeapStep = 1 << 20;
    constexpr int kNeverTrim = 1 << 30;
    constexpr std::size_t kHugeHeap = 4 << 20;
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, kHeapStep);
    ::mallopt(M_TRIM_THRESHOLD, kNeverTrim);
    // Blocks up to twice the huge part come from the heap, not from mappings of their own.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kHugeHeap));
    startTheHeapOnAHugePage(kHugeHeap);
}

int usageError(const std::string& message) {
    std::cerr << "kestrix-filter: " << message << "\n\n" << FilterCommandLine::usageText();
    return FilterCommandLine::Usage;
}

// The commands that judge one message (or a few) per run: what they do not need is left out of
// their start-up.
bool judgesFewMessages(FilterCommandLine::Command command) {
    return command == FilterCommandLine::Command::Filter ||
           command == FilterCommandLine::Command::Classify;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Without TZ the C library looks at /etc/localtime again for every local time it converts,
    // and each message makes several; named once, the zone is read once.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    QCoreApplication app(argc, argv);
    FilterCommandLine::Options options;
    try {
        options = FilterCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const FilterCommandLine::UsageError& error) {
        return usageError(error.what());
    }
    if (options.help) {
        std::cout << FilterCommandLine::usageText();
        return 0;
    }
    if (options.version) {
        std::cout << FilterCommandLine::versionText();
        return 0;
    }
    const bool fewMessages = judgesFewMessages(options.command);
    if (fewMessages)
        keepTheHeap();
    else
        preferHugePages();
    if (!options.dataDir.empty() && !useDataDir(options.dataDir)) {
        std::cerr << "kestrix-filter: " << options.dataDir << ": The folder cannot be created.\n";
        // A filter in a delivery chain never swallows the message.
        if (options.command == FilterCommandLine::Command::Filter)
            std::cout << std::cin.rdbuf();
        return FilterCommandLine::Error;
    }

    OVFramework::instance().setName("Kestrix Filter");
    OVLog::AddHandler(std::make_shared<OVSystemConsolePrinter>());
    auto errorWriter = std::make_shared<StandardErrorWriter>();
    OVLog::AddHandler(errorWriter);

    FilterTool tool(std::cin, std::cout, std::cerr);
    tool.setShowProgress(true);
    errorWriter->setBeforeWrite(tool.clearProgressHook());
    FilterData::open();
    // Each command reads the tokens it needs itself (classify reads the whole table at once).
    // The table's check reads all of it twice: the commands that judge a message or a few per
    // run leave it to the agent and to the other commands.
    BayesianHandler::setLoadOptions({.preloadRecentTokens = false, .checkDatabase = !fewMessages});
    FilteringObjects::loadFilters(FilterData::ownAddresses);
    const int code = tool.run(options);
    FilteringObjects::shutdown();
    errorWriter->setBeforeWrite({});
    return code;
}
