#pragma once

#include <QByteArray>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace heliant::test {

// Seeded damage of a valid input: bit flips, truncation, inserted, overwritten and
// repeated bytes. The same seed gives the same sequence of inputs.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed)
        : random_(seed)
    {
    }

    QByteArray mutate(const QByteArray& original)
    {
        QByteArray bytes = original;
        const int rounds = 1 + below(3);
        for (int round = 0; round < rounds && !bytes.isEmpty(); ++round) {
            switch (below(5)) {
            case 0: // flip 1 to 4 bits
                for (int k = below(4); k >= 0; --k) {
                    const qsizetype at = below(bytes.size());
                    bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                }
                break;
            case 1: // truncate
                bytes.truncate(below(bytes.size()));
                break;
            case 2: { // insert 1 to 16 random bytes
                QByteArray inserted;
                for (int k = below(16); k >= 0; --k)
                    inserted.append(static_cast<char>(below(256)));
                bytes.insert(below(bytes.size() + 1), inserted);
                break;
            }
            case 3: { // overwrite a run with 0x00 or 0xff
                const qsizetype at = below(bytes.size());
                const qsizetype length = std::min<qsizetype>(1 + below(8), bytes.size() - at);
                bytes.replace(at, length, QByteArray(length, below(2) ? '\xff' : '\0'));
                break;
            }
            default: { // repeat a slice in place
                const qsizetype at = below(bytes.size());
                const qsizetype length = std::min<qsizetype>(1 + below(64), bytes.size() - at);
                bytes.insert(at, bytes.mid(at, length));
                break;
            }
            }
        }
        return bytes;
    }

private:
    int below(qsizetype n) { return n <= 1 ? 0 : static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

    std::mt19937 random_;
};

// A generous bound on the whole work of one mutation run: a deadline and a ceiling on the
// growth of the process's peak memory.
class WorkBound {
public:
    WorkBound(std::chrono::seconds deadline, long maxGrowthMiB)
        : end_(std::chrono::steady_clock::now() + deadline), startKiB_(peakKiB()), maxGrowthKiB_(maxGrowthMiB * 1024)
    {
    }

    bool pastDeadline() const { return std::chrono::steady_clock::now() > end_; }
    long peakGrowthMiB() const { return (peakKiB() - startKiB_) / 1024; }
    bool overMemory() const { return peakKiB() - startKiB_ > maxGrowthKiB_; }

private:
    static long peakKiB()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    std::chrono::steady_clock::time_point end_;
    long startKiB_;
    long maxGrowthKiB_;
};

} // namespace heliant::test
