/*
 * Keeps entries in a vector in insertion order and maps each key, through an index that ignores
 * ASCII case, to its entry's position there; lookups go through the index, while keys(), keyAt()
 * and iteration follow the vector.
 */
#include "core/dictionary.h"

const OVDictionary::Entry* OVDictionary::find(std::string_view key) const {
    const auto it = myIndex.find(std::string(key));
    return it == myIndex.end() ? nullptr : &myEntries[it->second];
}

bool OVDictionary::hasKey(std::string_view key) const {
    return find(key) != nullptr;
}

OVVariant OVDictionary::value(std::string_view key, const OVVariant& fallback) const {
    const Entry* entry = find(key);
    return entry ? entry->second : fallback;
}

void OVDictionary::setValue(std::string_view key, OVVariant value) {
    const auto it = myIndex.find(std::string(key));
    if (it != myIndex.end()) {
        myEntries[it->second].second = std::move(value);
        return;
    }
    // A new key is indexed at the position it is about to take, so index and vector stay in step;
    // a later case variant only replaces the value.
    myIndex.emplace(std::string(key), myEntries.size());
    myEntries.emplace_back(std::string(key), std::move(value));
}

void OVDictionary::remove(std::string_view key) {
    const auto it = myIndex.find(std::string(key));
    if (it == myIndex.end())
        return;
    const std::size_t removed = it->second;
    myIndex.erase(it);
    myEntries.erase(myEntries.begin() + static_cast<std::ptrdiff_t>(removed));
    // Entries after the removed one moved down by one, so their positions follow: removing
    // position 1 of three turns the stored 2 into 1.
    for (auto& [name, index] : myIndex) {
        if (index > removed)
            --index;
    }
}

void OVDictionary::clear() {
    myEntries.clear();
    myIndex.clear();
}

std::vector<std::string> OVDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(myEntries.size());
    for (const auto& entry : myEntries)
        out.push_back(entry.first);
    return out;
}
