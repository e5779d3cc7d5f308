// CObject and CRuntimeClass: run-time class records with name, size, schema,
// base record and creation function, and the registry of serializable classes
// that the archive looks class names up in.
#pragma once

#include <windows.h>

class CObject;
class CArchive;

// Marks a schema number under which older stored schemas are accepted too.
#define VERSIONABLE_SCHEMA 0x80000000u
// The schema of a class that is not serializable.
#define NOT_SERIALIZABLE_SCHEMA 0xFFFFu

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                      // schema number, may carry VERSIONABLE_SCHEMA
    CObject* (*m_pfnCreateObject)();     // NULL: not dynamically creatable
    const CRuntimeClass* m_pBaseClass;   // NULL only for CObject

    // A new object made with the default constructor; NULL when the class has no
    // creation function. Allocation failure raises CMemoryException.
    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
    // The schema number without the VERSIONABLE_SCHEMA flag.
    UINT GetSchema() const { return m_wSchema & ~VERSIONABLE_SCHEMA; }
    bool IsVersionable() const { return (m_wSchema & VERSIONABLE_SCHEMA) != 0; }

    // The registry of serializable classes, searched by exact name. Safe to use
    // from several threads; registering the same record twice is harmless.
    static void Register(const CRuntimeClass* pClass);
    static void Unregister(const CRuntimeClass* pClass);
    static const CRuntimeClass* FromName(const char* lpszClassName, size_t nLength);
};

// Keeps a class record in the registry for as long as it lives: a static one
// per serializable class lets an archive make the class from its name while
// the module is loaded.
class CClassRegistration {
public:
    explicit CClassRegistration(const CRuntimeClass* pClass) : m_pClass(pClass) {
        CRuntimeClass::Register(pClass);
    }
    ~CClassRegistration() { CRuntimeClass::Unregister(m_pClass); }
    CClassRegistration(const CClassRegistration&) = delete;
    CClassRegistration& operator=(const CClassRegistration&) = delete;

private:
    const CRuntimeClass* m_pClass;
};

// Creation function for CRuntimeClass::m_pfnCreateObject.
template <class T>
CObject* CreateObjectOf() {
    return new T;
}

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// The record of a class that has run-time class information but is neither
// serializable nor dynamically creatable: its name, its size, schema 0xFFFF,
// no creation function, and its base class's record.
template <class T>
constexpr CRuntimeClass DynamicClassRecord(const char* lpszClassName,
                                           const CRuntimeClass* pBaseClass) {
    return {lpszClassName, (int)sizeof(T), NOT_SERIALIZABLE_SCHEMA, nullptr, pBaseClass};
}

// One line each in a class and in its source file: DECLARE_DYNAMIC declares the
// class's record and its GetRuntimeClass, IMPLEMENT_DYNAMIC defines both with
// DynamicClassRecord.
#define DECLARE_DYNAMIC(class_name)                       \
public:                                                   \
    static const CRuntimeClass class##class_name;         \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                   \
    const CRuntimeClass class_name::class##class_name =                                  \
        DynamicClassRecord<class_name>(#class_name, RUNTIME_CLASS(base_class_name));     \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return &class##class_name; }

class CObject {
public:
    static const CRuntimeClass classCObject;

    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() {}
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump() const;

    bool IsKindOf(const CRuntimeClass* pClass) const;
    bool IsSerializable() const;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};
