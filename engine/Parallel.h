#pragma once

// The engine's one thread pool. Kernels never start threads: a render splits its rows into
// bands and runs them here; the interruption flag is polled between bands.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace kord {

// Shared between the caller that may cancel and the render that polls it.
using InterruptionFlag = std::atomic<bool>;
using InterruptionFlagPtr = std::shared_ptr<InterruptionFlag>;

inline InterruptionFlagPtr makeInterruptionFlag() { return std::make_shared<InterruptionFlag>(false); }
inline bool isInterrupted(const InterruptionFlag* flag) { return flag && flag->load(std::memory_order_relaxed); }
inline bool isInterrupted(const InterruptionFlagPtr& flag) { return isInterrupted(flag.get()); }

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
