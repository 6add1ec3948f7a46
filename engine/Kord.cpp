/*
 * Keeps one process-wide copy of the context behind a mutex; kordInit overwrites it and
 * kordContext hands out a reference to it.
 */
#include "engine/Kord.h"

#include <mutex>

namespace kord {

namespace {
std::mutex contextMutex;
SKordContext& storedContext()
{
    static SKordContext context;
    return context;
}
} // namespace

void kordInit(SKordContext& context)
{
    std::lock_guard lock(contextMutex);
    storedContext() = context;
}

const SKordContext& kordContext()
{
    std::lock_guard lock(contextMutex);
    return storedContext();
}

} // namespace kord
