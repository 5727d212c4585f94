// Core layer: a general sorter of arrays of shared objects, for orders that a subclass
// supplies by overriding Compare (and BSCompare for searches by a text key). Every sort works
// in place and only swaps or copies pointers, so an exception from Compare leaves the array a
// permutation of what it was: nothing is lost.
#pragma once

#include "core/exceptions.h"
#include "core/variant.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

template <typename T = OVObject> class ArraySorter {
public:
    using Item = std::shared_ptr<T>;
    using Items = std::vector<Item>;
    using Index = std::ptrdiff_t;

    virtual ~ArraySorter() = default;

    // Introspective sort: quicksort with a three-way partition, heap sort once the depth budget
    // of 2 log2(n) is spent, insertion sort for ranges under ten elements (which therefore keep
    // equal elements in order).
    void IntroSort(Items& items) {
        guarded("ArraySorter.IntroSort", [&] {
            const int depth = items.size() > 1 ? static_cast<int>(2 * std::log2(items.size())) : 0;
            partitionSort(items, 0, lastIndex(items), depth, true);
        });
    }
    // The same partitioning without the depth limit.
    void QuickSort(Items& items) {
        guarded("ArraySorter.QuickSort",
                [&] { partitionSort(items, 0, lastIndex(items), 0, false); });
    }
    void HeapSort(Items& items) {
        guarded("ArraySorter.HeapSort", [&] { heapRange(items, 0, lastIndex(items)); });
    }
    // Top-down and stable; halves already in order are not merged.
    void MergeSort(Items& items) {
        guarded("ArraySorter.MergeSort", [&] { mergeRange(items, 0, lastIndex(items)); });
    }
    // Stable.
    void InsertionSort(Items& items) {
        guarded("ArraySorter.InsertionSort", [&] { insertionRange(items, 0, lastIndex(items)); });
    }
    void ShellSort(Items& items) {
        guarded("ArraySorter.ShellSort", [&] { shellSort(items); });
    }

    [[nodiscard]] bool IsSorted(const Items& items) {
        for (Index i = 1; i <= lastIndex(items); ++i) {
            if (Compare(items[i - 1], items[i]) > 0)
                return false;
        }
        return true;
    }

    // The index of an element comparing equal to the key, else -1 - the index where the key
    // would be inserted; -1 for an empty array.
    [[nodiscard]] Index BinarySearch(const Items& sorted, const Item& key) {
        return search(sorted, [&](const Item& item) { return Compare(item, key); });
    }
    [[nodiscard]] Index BinarySearch(const Items& sorted, std::string_view key) {
        return search(sorted, [&](const Item& item) { return BSCompare(item, key); });
    }

    // Tells ExceptionRaised, then raises the exception again.
    [[noreturn]] void HandleException(std::exception_ptr error, std::string_view where) {
        ExceptionRaised(error, where);
        std::rethrow_exception(error);
    }

protected:
    // Negative when a goes before b, 0 when equal, positive when a goes after b. Without an
    // override every pair compares equal.
    virtual int Compare(const Item& a, const Item& b) {
        (void)a, (void)b;
        return 0;
    }
    // Told of an exception raised while sorting, before it is raised again.
    virtual void ExceptionRaised(std::exception_ptr error, std::string_view where) {
        (void)error, (void)where;
    }
    // Like Compare, between an element and a text key.
    virtual int BSCompare(const Item& item, std::string_view key) {
        (void)item, (void)key;
        return 0;
    }

    static void Require(bool condition) {
        if (!condition)
            throw PreconditionException("ArraySorter: precondition failed");
    }
    static void Ensure(bool condition) {
        if (!condition)
            throw PostconditionException("ArraySorter: postcondition failed");
    }
    static void Check(bool condition) {
        if (!condition)
            throw AssertionException("ArraySorter: assertion failed");
    }

private:
    static Index lastIndex(const Items& items) { return static_cast<Index>(items.size()) - 1; }

    template <typename Work> void guarded(std::string_view where, Work&& work) {
        try {
            work();
        } catch (...) {
            HandleException(std::current_exception(), where);
        }
    }

    template <typename Against> Index search(const Items& sorted, Against&& against) {
        if (sorted.empty())
            return -1;
        Index lo = 0;
        Index hi = lastIndex(sorted);
        while (hi > lo) {
            const Index mid = (lo + hi) / 2;
            if (against(sorted[mid]) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const int order = against(sorted[lo]);
        if (order == 0)
            return lo;
        return order > 0 ? -lo - 1 : -lo - 2;
    }

    // Moves each element down past every earlier one that compares greater.
    void insertionRange(Items& a, Index first, Index last) {
        for (Index i = first + 1; i <= last; ++i) {
            for (Index j = i; j > first && Compare(a[j - 1], a[j]) > 0; --j)
                std::swap(a[j - 1], a[j]);
        }
    }

    // Sorts the smaller part of each partition by recursion and goes on with the larger one,
    // so the stack stays logarithmic even where no depth limit applies. Both parts get the
    // same depth budget, one less than the range they came from.
    void partitionSort(Items& a, Index first, Index last, int depth, bool limited) {
        while (last - first >= 10) {
            if (limited && depth <= 0) {
                heapRange(a, first, last);
                return;
            }
            const auto [lowerEnd, upperStart] = partition(a, first, last);
            --depth;
            if (lowerEnd - first < last - upperStart) {
                partitionSort(a, first, lowerEnd, depth, limited);
                first = upperStart;
            } else {
                partitionSort(a, upperStart, last, depth, limited);
                last = lowerEnd;
            }
        }
        insertionRange(a, first, last);
    }

    void orderMedianOfThree(Items& a, Index first, Index mid, Index last) {
        if (Compare(a[first], a[mid]) > 0)
            std::swap(a[first], a[mid]);
        if (Compare(a[mid], a[last]) > 0) {
            std::swap(a[mid], a[last]);
            if (Compare(a[first], a[mid]) > 0)
                std::swap(a[first], a[mid]);
        }
    }

    // Three-way partition round a[mid]: elements equal to the pivot are gathered at both ends
    // while scanning, then swapped into the middle. Returns the last index of the lower part
    // and the first index of the upper part.
    std::pair<Index, Index> partition(Items& a, Index first, Index last) {
        const Index mid = (first + last) / 2;
        if (last - first > 20)
            orderMedianOfThree(a, first, mid, last);
        std::swap(a[mid], a[last]);
        const Item pivot = a[last];
        Index p = first - 1;
        Index q = last;
        Index i = first;
        Index j = last - 1;
        for (;;) {
            for (; i <= j; ++i) {
                const int order = Compare(a[i], pivot);
                if (order > 0)
                    break;
                if (order == 0)
                    std::swap(a[++p], a[i]);
            }
            for (; j >= i; --j) {
                const int order = Compare(a[j], pivot);
                if (order < 0)
                    break;
                if (order == 0)
                    std::swap(a[--q], a[j]);
            }
            if (j <= i)
                break;
            std::swap(a[i++], a[j--]);
        }
        Index m = i - 1;
        for (Index k = first; k <= p; ++k, --m)
            std::swap(a[k], a[m]);
        m = i;
        for (Index k = last; k >= q; --k, ++m)
            std::swap(a[k], a[m]);
        return {i - 1 - (p - first + 1), i + (last - q + 1)};
    }

    // Heap with the greatest element on top; the children of k are 2k - first + 1 and + 2.
    void siftDown(Items& a, Index k, Index first, Index last) {
        for (;;) {
            Index child = 2 * k - first + 1;
            if (child > last)
                return;
            if (child + 1 <= last && Compare(a[child], a[child + 1]) < 0)
                ++child;
            if (Compare(a[k], a[child]) >= 0)
                return;
            std::swap(a[k], a[child]);
            k = child;
        }
    }

    void heapRange(Items& a, Index first, Index last) {
        if (last <= first)
            return;
        for (Index k = first + (last - first - 1) / 2; k >= first; --k)
            siftDown(a, k, first, last);
        for (Index end = last; end > first; --end) {
            std::swap(a[first], a[end]);
            siftDown(a, first, first, end - 1);
        }
    }

    void mergeRange(Items& a, Index first, Index last) {
        if (last - first <= 9) {
            insertionRange(a, first, last);
            return;
        }
        const Index mid = (first + last) / 2;
        mergeRange(a, first, mid);
        mergeRange(a, mid + 1, last);
        if (Compare(a[mid], a[mid + 1]) > 0)
            merge(a, first, mid, last);
    }

    // Merges into a copy first and writes back only when every comparison has been made.
    void merge(Items& a, Index first, Index mid, Index last) {
        Items merged;
        merged.reserve(static_cast<std::size_t>(last - first + 1));
        Index left = first;
        Index right = mid + 1;
        while (left <= mid && right <= last) {
            // Equal elements take the left one first, which keeps the sort stable.
            const bool takeRight = Compare(a[right], a[left]) < 0;
            merged.push_back(takeRight ? a[right++] : a[left++]);
        }
        merged.insert(merged.end(), a.begin() + left, a.begin() + mid + 1);
        merged.insert(merged.end(), a.begin() + right, a.begin() + last + 1);
        std::move(merged.begin(), merged.end(), a.begin() + first);
    }

    // Gaps of the classic sequence, using only those not above ceil(upper bound / 3).
    void shellSort(Items& a) {
        static constexpr Index kGaps[] = {4193, 1073, 281, 77, 23, 8, 1};
        const Index limit = (lastIndex(a) + 2) / 3;
        const Index size = static_cast<Index>(a.size());
        for (const Index gap : kGaps) {
            if (gap > limit)
                continue;
            for (Index i = gap; i < size; ++i) {
                for (Index j = i; j >= gap && Compare(a[j - gap], a[j]) > 0; j -= gap)
                    std::swap(a[j - gap], a[j]);
            }
        }
    }
};
