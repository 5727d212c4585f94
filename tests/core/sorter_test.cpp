/*
 * Tests ArraySorter's six sort methods, its IsSorted check and its BinarySearch, comparing results
 * against std::sort and against hand-worked indices. NumberSorter supplies a numeric Compare, a
 * text BSCompare for string keys and an ExceptionRaised hook, and can throw on a chosen
 * comparison. Each sort is called through a member pointer in kSorts, whose stable flag decides
 * whether the original positions of equal values are also checked.
 */
#include "core/sorter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// A number with the position it had before sorting, to see whether equal keys kept order.
struct Number : OVObject {
    Number(int v, int o) : value(v), origin(o) {}
    int value;
    int origin;
};
using Numbers = std::vector<std::shared_ptr<Number>>;

class NumberSorter : public ArraySorter<Number> {
public:
    // Counts comparisons so that failAfter can pick one. With -1, no comparison throws, since the
    // count starts at 0 and only grows.
    int comparisons = 0;
    std::string failedIn;
    int failAfter = -1; // raise on this comparison

protected:
    int Compare(const Item& a, const Item& b) override {
        // Compares before incrementing, so failAfter = 40 throws on the 41st comparison.
        if (comparisons++ == failAfter)
            throw std::runtime_error("comparison failed");
        // The difference of the two tests gives 1, 0 or -1 directly; for example, 3 against 5
        // gives 0 - 1 = -1.
        return (a->value > b->value) - (a->value < b->value);
    }
    int BSCompare(const Item& item, std::string_view key) override {
        const std::string text = std::to_string(item->value);
        // Orders by decimal text, which agrees with numeric order for the single-digit keys the
        // BinarySearch test uses.
        return text.compare(key) < 0 ? -1 : (text == key ? 0 : 1);
    }
    void ExceptionRaised(std::exception_ptr, std::string_view where) override {
        // Only the name is kept. The failure test checks that the sort still throws to its caller.
        failedIn = std::string(where);
    }
};

Numbers numbers(const std::vector<int>& values) {
    Numbers out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back(std::make_shared<Number>(values[i], static_cast<int>(i)));
    return out;
}

std::vector<int> valuesOf(const Numbers& items) {
    std::vector<int> out;
    for (const auto& item : items)
        out.push_back(item->value);
    return out;
}

using Sort = void (ArraySorter<Number>::*)(ArraySorter<Number>::Items&);
struct NamedSort {
    const char* name;
    Sort sort;
    bool stable;
};
const NamedSort kSorts[] = {
    {"IntroSort", &ArraySorter<Number>::IntroSort, false},
    {"QuickSort", &ArraySorter<Number>::QuickSort, false},
    {"HeapSort", &ArraySorter<Number>::HeapSort, false},
    {"MergeSort", &ArraySorter<Number>::MergeSort, true},
    {"InsertionSort", &ArraySorter<Number>::InsertionSort, true},
    {"ShellSort", &ArraySorter<Number>::ShellSort, false},
};

// Random data of many sizes (round the insertion and median-of-three thresholds), few and
// many distinct keys, plus already ordered and reversed input.
std::vector<std::vector<int>> inputs() {
    // A fixed seed gives every run the same 70 inputs: 14 sizes, each with three random ranges
    // plus ordered and reversed data.
    std::mt19937 random(20240229);
    std::vector<std::vector<int>> out;
    for (const int size : {0, 1, 2, 3, 9, 10, 11, 20, 21, 22, 50, 257, 1000, 5000}) {
        // A range of 2 gives long runs of equal keys for the stability check, while a range of a
        // million gives mostly distinct ones.
        for (const int range : {2, 10, 1000000}) {
            std::uniform_int_distribution<int> pick(0, range - 1);
            std::vector<int> values(static_cast<std::size_t>(size));
            for (int& v : values)
                v = pick(random);
            out.push_back(values);
        }
        std::vector<int> ordered(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i)
            ordered[static_cast<std::size_t>(i)] = i;
        out.push_back(ordered);
        std::reverse(ordered.begin(), ordered.end());
        out.push_back(ordered);
    }
    return out;
}

TEST(ArraySorter, EverySortMatchesStdSort) {
    const auto data = inputs();
    for (const auto& sort : kSorts) {
        for (const auto& values : data) {
            NumberSorter sorter;
            Numbers items = numbers(values);
            (sorter.*sort.sort)(items);
            std::vector<int> expected = values;
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(valuesOf(items), expected) << sort.name << " of " << values.size();
            // IsSorted is checked using the same sorter's Compare.
            EXPECT_TRUE(sorter.IsSorted(items));
            if (!sort.stable)
                continue;
            // Equal neighbours must keep rising origins, the positions that numbers() gave them.
            for (std::size_t i = 1; i < items.size(); ++i) {
                if (items[i - 1]->value == items[i]->value) {
                    ASSERT_LT(items[i - 1]->origin, items[i]->origin) << sort.name;
                }
            }
        }
    }
}

TEST(ArraySorter, SmallIntroSortKeepsEqualElementsInOrder) {
    NumberSorter sorter;
    // Although kSorts marks IntroSort unstable, on these ten items it must keep equal values in
    // input order.
    Numbers items = numbers({3, 1, 3, 2, 1, 3, 2, 1, 3, 2});
    sorter.IntroSort(items);
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i - 1]->value == items[i]->value) {
            EXPECT_LT(items[i - 1]->origin, items[i]->origin);
        }
    }
}

TEST(ArraySorter, WithoutCompareEverythingIsEqual) {
    const std::vector<int> values = {5, 1, 4, 2, 3, 9, 8, 7, 6, 0, 11, 12};
    for (const auto& sort : kSorts) {
        // The base class has no Compare override, so every pair counts as equal. Any order
        // therefore counts as sorted, and the stable sorts must leave the input untouched.
        ArraySorter<Number> sorter;
        Numbers items = numbers(values);
        (sorter.*sort.sort)(items);
        EXPECT_TRUE(sorter.IsSorted(items));
        if (sort.stable) {
            EXPECT_EQ(valuesOf(items), values) << sort.name;
        }
    }
}

TEST(ArraySorter, BinarySearch) {
    NumberSorter sorter;
    const Numbers sorted = numbers({1, 3, 5});
    // A missing key returns minus one more than its insertion point. 4 would go at index 2, giving
    // -3; 6 at index 3, giving -4; 0 at index 0, giving -1.
    const std::pair<int, std::ptrdiff_t> cases[] = {{3, 1},  {1, 0},  {5, 2}, {4, -3},
                                                    {6, -4}, {0, -1}, {2, -2}};
    for (const auto& [key, index] : cases) {
        EXPECT_EQ(sorter.BinarySearch(sorted, std::make_shared<Number>(key, 0)), index) << key;
        // The string overload goes through BSCompare and must give the same answers.
        EXPECT_EQ(sorter.BinarySearch(sorted, std::to_string(key)), index) << key;
    }
    // On an empty array every key's insertion point is 0, which gives -1.
    EXPECT_EQ(sorter.BinarySearch({}, std::make_shared<Number>(1, 0)), -1);
    EXPECT_EQ(sorter.BinarySearch({}, "1"), -1);
}

TEST(ArraySorter, FailedComparisonIsToldAndRaisedAndLosesNothing) {
    for (const auto& sort : kSorts) {
        NumberSorter sorter;
        sorter.failAfter = 40;
        std::vector<int> values(200);
        for (int i = 0; i < 200; ++i)
            values[static_cast<std::size_t>(i)] = (i * 7919) % 200;
        Numbers items = numbers(values);
        EXPECT_THROW((sorter.*sort.sort)(items), std::runtime_error) << sort.name;
        // The hook is told the method as "ArraySorter." followed by the name in kSorts.
        EXPECT_EQ(sorter.failedIn, std::string("ArraySorter.") + sort.name);
        std::vector<int> after = valuesOf(items);
        std::sort(after.begin(), after.end());
        std::sort(values.begin(), values.end());
        // Sorting both copies compares them as multisets. The abandoned sort may leave any order,
        // but must neither drop nor duplicate an item.
        EXPECT_EQ(after, values) << sort.name;
    }
}

} // namespace
