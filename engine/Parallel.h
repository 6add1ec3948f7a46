#pragma once

// The engine's one thread pool. Kernels never start threads: a render splits its rows into
// bands and runs them here; the cancel token is polled between bands.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace kord {

// One cancellation, shared between the caller that may cancel and the work that polls it.
// Tokens chain: a token counts as raised when its own flag is, when its parent is, or when
// the cancel-all generation it watches has moved on since the token was made. A parent and
// a generation given by pointer must outlive the token.
class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(bool raised) : m_raised(raised) { }
    explicit CancelToken(const CancelToken* parent, const std::atomic<std::uint64_t>* generation = nullptr)
        : m_parent(parent), m_generation(generation), m_startGeneration(generation ? generation->load() : 0)
    {
    }
    // Holds the parent for as long as this token lives.
    explicit CancelToken(std::shared_ptr<const CancelToken> parent, const std::atomic<std::uint64_t>* generation = nullptr)
        : CancelToken(parent.get(), generation)
    {
        m_parentHold = std::move(parent);
    }
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() { m_raised.store(true, std::memory_order_relaxed); }
    bool isCancelled() const
    {
        for (const CancelToken* t = this; t; t = t->m_parent) {
            if (t->m_raised.load(std::memory_order_relaxed))
                return true;
            if (t->m_generation && t->m_generation->load(std::memory_order_relaxed) != t->m_startGeneration)
                return true;
        }
        return false;
    }

    // The plain-flag forms: store sets or clears this token's own flag; load answers isCancelled().
    void store(bool raised) { m_raised.store(raised, std::memory_order_relaxed); }
    bool load() const { return isCancelled(); }

private:
    std::atomic<bool> m_raised {false};
    const CancelToken* m_parent = nullptr;
    std::shared_ptr<const CancelToken> m_parentHold;
    const std::atomic<std::uint64_t>* m_generation = nullptr;
    std::uint64_t m_startGeneration = 0;
};

using InterruptionFlag = CancelToken;
using InterruptionFlagPtr = std::shared_ptr<CancelToken>;

inline InterruptionFlagPtr makeInterruptionFlag() { return std::make_shared<CancelToken>(false); }
inline bool isInterrupted(const CancelToken* token) { return token && token->isCancelled(); }
inline bool isInterrupted(const InterruptionFlagPtr& token) { return isInterrupted(token.get()); }

// Thrown inside the engine to leave a render that was interrupted; never leaves startProcessing.
struct RenderInterrupted : std::exception {
    const char* what() const noexcept override { return "render interrupted"; }
};

class ThreadPool {
public:
    // Body of one band: rows [y0, y1).
    using BandFunction = std::function<void(int y0, int y1)>;

    static ThreadPool& shared();

    // Number of threads used by a parallel run, the calling thread included.
    int threadCount() const;
    // 0 restores the default (hardware concurrency).
    void setThreadCount(int count);
    // Deterministic tests and benchmarks: every band runs on the calling thread.
    void setSingleThreaded(bool single) { m_singleThreaded.store(single); }
    bool isSingleThreaded() const { return m_singleThreaded.load(); }

    // Runs `body` over rows [0, rows) in bands of at least `minRows` rows. Answers false,
    // leaving the remaining bands undone, when `flag` is raised. Exceptions of a band are
    // rethrown on the calling thread after all started bands finished. Nested calls from a
    // band run inline.
    bool parallelRows(int rows, const BandFunction& body, const InterruptionFlag* flag = nullptr, int minRows = 8);

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

private:
    ThreadPool();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_singleThreaded {false};
};

// Shorthand for ThreadPool::shared().parallelRows.
inline bool parallelRows(int rows, const ThreadPool::BandFunction& body, const InterruptionFlag* flag = nullptr, int minRows = 8)
{
    return ThreadPool::shared().parallelRows(rows, body, flag, minRows);
}

} // namespace kord
