/*
 * Splits a range of rows into bands and runs them on a shared pool, with the calling thread taking
 * part. parallelRows queues one Job several times, once per helper; whoever runs it draws band
 * numbers from an atomic counter until none are left. The caller then waits for the last band
 * before it returns, rethrows the first exception or reports an interruption.
 */
#include "engine/Parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace kord {

namespace {

// Makes a parallelRows call from within a band run inline instead of queueing more work.
thread_local bool insideBand = false;

// The processors this process may run on (a taskset or container limit), not all of the machine's.
int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// Shared ownership lets a helper arrive after the caller has left: it finds no band and never
// touches `body`, which may be gone by then.
struct Job {
    const ThreadPool::BandFunction* body = nullptr;
    const InterruptionFlag* flag = nullptr;
    int rows = 0;
    int bandRows = 0;
    int bands = 0;
    std::atomic<int> next {0};
    std::atomic<bool> stop {false};
    std::atomic<bool> interrupted {false};
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    std::exception_ptr error;

    void run()
    {
        bool wasInside = insideBand;
        insideBand = true;
        for (;;) {
            int band = next.fetch_add(1);
            if (band >= bands)
                break;
            if (isInterrupted(flag)) {
                interrupted.store(true);
                stop.store(true);
            }
            if (!stop.load()) {
                int y0 = band * bandRows;
                int y1 = std::min(rows, y0 + bandRows);
                try {
                    (*body)(y0, y1);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error)
                        error = std::current_exception();
                    stop.store(true);
                }
            }
            // Skipped and failed bands count as well; otherwise the caller would wait forever for
            // `finished` to reach `bands`.
            std::lock_guard lock(mutex);
            if (++finished == bands)
                done.notify_all();
        }
        insideBand = wasInside;
    }
};

} // namespace

struct ThreadPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> workers;
    bool quitting = false;
    std::atomic<int> threadCount {1};

    void workerLoop()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return quitting || !queue.empty(); });
                if (quitting)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job->run();
        }
    }
};

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool;
    return pool;
}

ThreadPool::ThreadPool() : m_impl(std::make_unique<Impl>())
{
    // One worker fewer than processors, as the caller is the remaining thread: 8 processors give 7
    // workers.
    const int hw = usableProcessors();
    m_impl->threadCount = hw;
    for (int i = 0; i + 1 < hw; ++i)
        m_impl->workers.emplace_back([this] { m_impl->workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->quitting = true;
    }
    m_impl->wake.notify_all();
    for (auto& t : m_impl->workers)
        t.join();
}

int ThreadPool::threadCount() const
{
    return m_singleThreaded.load() ? 1 : m_impl->threadCount.load();
}

void ThreadPool::setThreadCount(int count)
{
    // Starts and ends no threads; it only limits how many helpers a call asks for. Zero or less
    // restores the maximum.
    int max = int(m_impl->workers.size()) + 1;
    m_impl->threadCount = count <= 0 ? max : std::min(count, max);
}

bool ThreadPool::parallelRows(int rows, const BandFunction& body, const InterruptionFlag* flag, int minRows)
{
    if (rows <= 0)
        return !isInterrupted(flag);
    int threads = threadCount();
    minRows = std::max(1, minRows);
    // A few bands per thread keep the threads busy when bands differ in cost.
    int bands = std::clamp(rows / minRows, 1, std::max(1, threads * 4));
    if (threads <= 1 || insideBand || bands == 1) {
        // Even on one thread the rows are cut into bands, so that the interruption flag is checked
        // between them.
        bands = std::clamp(rows / minRows, 1, 64);
        int bandRows = (rows + bands - 1) / bands;
        for (int y0 = 0; y0 < rows; y0 += bandRows) {
            if (isInterrupted(flag))
                return false;
            body(y0, std::min(rows, y0 + bandRows));
        }
        return !isInterrupted(flag);
    }

    auto job = std::make_shared<Job>();
    job->body = &body;
    job->flag = flag;
    job->rows = rows;
    job->bandRows = (rows + bands - 1) / bands;
    // Rounding bandRows up can leave fewer bands than planned: 10 rows, minRows 1 and 2 threads
    // plan 8 bands of 2 rows, but 5 cover everything. Without the recount bands 5 to 7 would start
    // at or past the end.
    job->bands = (rows + job->bandRows - 1) / job->bandRows;
    int helpers = std::min(threads - 1, job->bands - 1);
    {
        std::lock_guard lock(m_impl->mutex);
        for (int i = 0; i < helpers; ++i)
            m_impl->queue.push_back(job);
    }
    if (helpers == 1)
        m_impl->wake.notify_one();
    else
        m_impl->wake.notify_all();
    job->run();
    {
        // `body` belongs to the caller, so returning before every band is finished would leave
        // workers with a dangling pointer.
        std::unique_lock lock(job->mutex);
        job->done.wait(lock, [&] { return job->finished == job->bands; });
    }
    if (job->error)
        std::rethrow_exception(job->error);
    return !job->interrupted.load() && !isInterrupted(flag);
}

} // namespace kord
