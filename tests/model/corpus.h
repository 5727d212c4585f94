// Test and benchmark support: reading the SpamAssassin public corpus (bench/corpus/fetch-corpus)
// as the agent would store its messages. The corpus files are mbox extracts: a "From " line
// first and bare LF line ends; a POP3 server hands the same messages over without the "From "
// line and with CR LF, so that is what the loader gives.
#pragma once

#include "model/messageheaders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KestrixCorpus {

// KESTRIX_CORPUS_DIR when set, else the fallback (the source tree's bench/data/spamassassin).
inline std::filesystem::path folder(const std::filesystem::path& fallback) {
    const char* configured = std::getenv("KESTRIX_CORPUS_DIR");
    return configured && *configured ? std::filesystem::path(configured) : fallback;
}

// Every *.eml file below folder, sorted, so that runs are repeatable.
inline std::vector<std::filesystem::path> messageFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".eml")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string asServed(const std::string& raw) {
    std::string out;
    out.reserve(raw.size() + raw.size() / 16);
    std::size_t start = 0;
    if (raw.starts_with("From ")) {
        start = raw.find('\n');
        if (start == std::string::npos)
            return {};
        ++start;
    }
    for (std::size_t at = start; at < raw.size(); ++at) {
        if (raw[at] == '\n' && (at == 0 || raw[at - 1] != '\r'))
            out += '\r';
        out += raw[at];
    }
    return out;
}

inline MessageHeaders::SplitSource load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return MessageHeaders::splitMessageSource(asServed(raw));
}

} // namespace KestrixCorpus
