// CSortedArray: a CArray sorted in place by a comparison function.
#pragma once

#include "base/win_compatible.h"

template <class TYPE, class ARG_TYPE>
class CSortedArray : public CArray<TYPE, ARG_TYPE> {
public:
  // Returns -1 exactly when the first element orders before the second.
  typedef int COMPARE_FUNCTION(TYPE* element1, TYPE* element2);
  typedef COMPARE_FUNCTION* LPCOMPARE_FUNCTION;

  void SetCompareFunction(LPCOMPARE_FUNCTION f) { m_lpfnCompareFunction = f; }

  // Quicksort of elements nLow to nHigh; nHigh -1 stands for the last one.
  // Equal elements keep no particular order. A range outside the array is
  // ignored.
  void Sort(int nLow, int nHigh) {
    if (m_lpfnCompareFunction == nullptr || this->m_nSize < 1) return;
    if (nHigh == -1) nHigh = this->m_nSize - 1;
    if (nLow < 0 || nHigh >= this->m_nSize) return;
    SortRange(nLow, nHigh);
  }

protected:
  void swap(TYPE& a, TYPE& b) {
    TYPE held(a);
    a = b;
    b = held;
  }

  LPCOMPARE_FUNCTION m_lpfnCompareFunction = nullptr;

private:
  bool Before(int i, int j) { return m_lpfnCompareFunction(this->m_pData + i, this->m_pData + j) == -1; }

  // The middle element is the pivot; only elements that compare exactly
  // -1 against it go to its left.
  void SortRange(int low, int high) {
    if (high - low <= 0) return;
    TYPE* element = this->m_pData;
    if (high - low == 1) {
      if (Before(high, low)) swap(element[high], element[low]);
      return;
    }
    swap(element[(low + high) / 2], element[low]);
    int last = low;
    for (int i = low + 1; i <= high; ++i)
      if (Before(i, low)) swap(element[++last], element[i]);
    swap(element[low], element[last]);
    if (last > low) SortRange(low, last - 1);
    if (last < high) SortRange(last + 1, high);
  }
};
