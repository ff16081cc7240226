// The field tables of every job record and of the structs they hold, generated at build time
// from the record headers (scripts/field_tables.py); the generated source asserts each offset
// and size against the compiler's. The same tables go to field_tables.json for Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scatter/exports.h"

namespace scatter::fields {

enum class Scalar : uint8_t { none, f32, f64, i8, u8, i16, u16, i32, u32, i64, u64 };
// A value held in the record, a host array (ArrayView<T>), a host list (ListRef<T>), a pointer.
enum class Shape : uint8_t { value, view, list, pointer };

struct Field {
    const char* name;
    uint32_t offset;
    uint32_t size;   // bytes of the whole field, every element of a fixed array
    uint32_t count;  // elements of a fixed array; 1 for a plain field
    Shape shape;
    Scalar scalar;        // the element's scalar type, or none for a struct
    int32_t type;         // the element's struct in kTypes, or -1 for a scalar
    const char* element;  // the element type as the header writes it
};

struct Type {
    const char* name;
    uint32_t size;
    uint32_t align;
    const Field* fields;
    uint32_t fieldCount;
};

struct Job {
    const char* name;
    ExportKind kind;
    int32_t record;  // in kTypes
};

extern const Type kTypes[];
extern const size_t kTypeCount;
extern const Job kJobs[];
extern const size_t kJobCount;

inline size_t scalar_size(Scalar s) {
    switch (s) {
        case Scalar::i8:
        case Scalar::u8: return 1;
        case Scalar::i16:
        case Scalar::u16: return 2;
        case Scalar::f32:
        case Scalar::i32:
        case Scalar::u32: return 4;
        case Scalar::f64:
        case Scalar::i64:
        case Scalar::u64: return 8;
        case Scalar::none: return 0;
    }
    return 0;
}

inline const Job* find_job(std::string_view name) {
    for (size_t k = 0; k < kJobCount; ++k)
        if (name == kJobs[k].name) return &kJobs[k];
    return nullptr;
}
inline const Field* find_field(const Type& type, std::string_view name) {
    for (uint32_t k = 0; k < type.fieldCount; ++k)
        if (name == type.fields[k].name) return &type.fields[k];
    return nullptr;
}

}  // namespace scatter::fields
