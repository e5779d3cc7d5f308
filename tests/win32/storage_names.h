// Names of storage elements as the tests compare them: a name taken from a
// STATSTG (and its memory given back), and every element name of a storage in
// the enumerator's order.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

inline std::u16string TakeName(LPOLESTR pwcsName) {
    std::u16string name = pwcsName ? std::u16string(pwcsName) : std::u16string(u"<null>");
    CoTaskMemFree(pwcsName);
    return name;
}

inline std::vector<std::u16string> ElementNames(IStorage* pStorage) {
    std::vector<std::u16string> names;
    IEnumSTATSTG* pEnum = nullptr;
    EXPECT_EQ(pStorage->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    STATSTG stat;
    while (pEnum && pEnum->Next(1, &stat, nullptr) == S_OK)
        names.push_back(TakeName(stat.pwcsName));
    if (pEnum)
        pEnum->Release();
    return names;
}
