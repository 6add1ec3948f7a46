/*
 * Stores render results in a map beside a vector of their keys in use order, the two always
 * changed together. Each public method takes the mutex; touch and validateCache expect it to be
 * held already, as it cannot be locked twice.
 */
#include "core/ImageProcessing/Processor/QXKordCache.h"

#include <algorithm>

std::size_t QXKordCache::countLimit() const
{
    std::lock_guard lock(mutex_);
    return countLimit_;
}

void QXKordCache::setCountLimit(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    if (limit == countLimit_)
        return;
    countLimit_ = limit;
    validateCache();
}

void QXKordCache::cacheObjectForKey(const Object& object, const QString& key)
{
    // Null is not stored, so a null lookup result means a miss.
    if (!object)
        return;
    std::lock_guard lock(mutex_);
    cache_[key] = object;
    touch(key);
    validateCache();
}

QXKordCache::Object QXKordCache::cachedObjectForKey(const QString& key)
{
    std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    if (found == cache_.end())
        return nullptr;
    touch(key);
    return found->second;
}

void QXKordCache::removeAllObjects()
{
    std::lock_guard lock(mutex_);
    cache_.clear();
    keys_.clear();
}

std::vector<QString> QXKordCache::keys() const
{
    std::lock_guard lock(mutex_);
    return keys_;
}

std::size_t QXKordCache::count() const
{
    std::lock_guard lock(mutex_);
    return cache_.size();
}

void QXKordCache::touch(const QString& key)
{
    std::erase(keys_, key);
    keys_.push_back(key);
}

void QXKordCache::validateCache()
{
    // With a limit of 2 and the order a, b, looking up a gives b, a; storing c then drops b.
    while (countLimit_ != 0 && keys_.size() > countLimit_) {
        cache_.erase(keys_.front());
        keys_.erase(keys_.begin());
    }
}
