// CObject and the run-time class records.
#include "framework/object.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "framework/exceptions.h"

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), NOT_SERIALIZABLE_SCHEMA,
                                             nullptr, nullptr};

namespace {

struct ClassRegistry {
    std::mutex lock;
    std::vector<const CRuntimeClass*> classes;
};

ClassRegistry& Registry() {
    // Made by the first registration, so destroyed after every registrar has
    // unregistered, when the module unloads.
    static ClassRegistry registry;
    return registry;
}

}  // namespace

CObject* CRuntimeClass::CreateObject() const {
    if (m_pfnCreateObject == nullptr)
        return nullptr;
    return AfxGuardAlloc([&] { return m_pfnCreateObject(); });
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // Records are compared by address, then by name, so that a record of another
    // copy of the library (a sibling module's) matches its counterpart here.
    if (pBaseClass == nullptr)
        return false;
    for (const CRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass)
        if (p == pBaseClass || std::strcmp(p->m_lpszClassName, pBaseClass->m_lpszClassName) == 0)
            return true;
    return false;
}

void CRuntimeClass::Register(const CRuntimeClass* pClass) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const CRuntimeClass* p : r.classes)
        if (p == pClass)
            return;
    r.classes.push_back(pClass);
}

void CRuntimeClass::Unregister(const CRuntimeClass* pClass) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.classes.begin(); it != r.classes.end(); ++it)
        if (*it == pClass) {
            r.classes.erase(it);
            return;
        }
}

const CRuntimeClass* CRuntimeClass::FromName(const char* lpszClassName, size_t nLength) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const CRuntimeClass* p : r.classes)
        if (std::strlen(p->m_lpszClassName) == nLength &&
            std::memcmp(p->m_lpszClassName, lpszClassName, nLength) == 0)
            return p;
    return nullptr;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }
void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump() const {}

bool CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

bool CObject::IsSerializable() const {
    return GetRuntimeClass()->GetSchema() != NOT_SERIALIZABLE_SCHEMA;
}
