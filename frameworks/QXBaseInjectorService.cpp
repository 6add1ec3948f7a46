/*
 * Holds the process-wide binding table and its mutex as function-local statics, created on first
 * use.
 */
#include "frameworks/QXBaseInjectorService.h"

std::unordered_map<std::type_index, QXBaseInjectorService::ErasedFactory>& QXBaseInjectorService::bindings()
{
    static std::unordered_map<std::type_index, ErasedFactory> all;
    return all;
}

std::mutex& QXBaseInjectorService::mutex()
{
    static std::mutex m;
    return m;
}
