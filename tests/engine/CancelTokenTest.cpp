#include "engine/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace kord;

// A chained token is raised by its own flag, by any token up its chain and by a watched
// cancel-all generation moving on after the token was made; never by a sibling or a child.
TEST(CancelToken, ChainsOwnFlagParentAndGeneration)
{
    std::atomic<std::uint64_t> generation {5};
    auto root = makeInterruptionFlag();
    auto middle = std::make_shared<CancelToken>(root, &generation);
    CancelToken leaf(middle.get());
    CancelToken sibling(middle.get());
    EXPECT_FALSE(leaf.isCancelled());

    leaf.cancel();
    EXPECT_TRUE(leaf.isCancelled());
    EXPECT_FALSE(middle->isCancelled()) << "a child does not raise its parent";
    EXPECT_FALSE(sibling.isCancelled());
    leaf.store(false);

    generation.fetch_add(1);
    EXPECT_TRUE(middle->isCancelled());
    EXPECT_TRUE(leaf.isCancelled());
    EXPECT_FALSE(root->isCancelled());
    // A token made after the move watches from the new value.
    CancelToken later(root, &generation);
    EXPECT_FALSE(later.isCancelled());

    root->cancel();
    EXPECT_TRUE(later.isCancelled());
    EXPECT_TRUE(isInterrupted(&later));
    EXPECT_FALSE(isInterrupted(static_cast<const CancelToken*>(nullptr)));
}

// Raised inside the first band, a token leaves every later band undone (one thread, so the
// order of bands is fixed); a parent's token reaches the pool through its child.
TEST(CancelToken, PoolStopsAfterTheBandThatRaisedIt)
{
    auto& pool = ThreadPool::shared();
    pool.setSingleThreaded(true);
    for (bool raiseParent : {false, true}) {
        auto parent = makeInterruptionFlag();
        CancelToken token(parent);
        std::vector<int> ran;
        bool finished = pool.parallelRows(
            64, [&](int y0, int) {
                ran.push_back(y0);
                (raiseParent ? *parent : token).cancel();
            },
            &token, 8);
        EXPECT_FALSE(finished) << raiseParent;
        EXPECT_EQ(ran, std::vector<int> {0}) << raiseParent;
    }
    pool.setSingleThreaded(false);
}
