/*
 * Tests how QXSortByEvs orders bracket files by exposure value and remembers its answers. The
 * fixture writes small pictures whose exposure follows a number of stops, and its helper turns the
 * completion callback into a return value. The cache and the engine's sort counter are static and
 * so shared by the tests: the cache is cleared before each one, and the counter is compared with
 * an earlier reading.
 */
#include "BracketTestFiles.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/HDR/QXSortByEvs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <cmath>

namespace {

class ExposureSortingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QXSortByEvs::clearCache();
        dir_ = heliant::test::makeTempDir(QStringLiteral("sort"));
    }

    QUrl bracket(const QString& name, double stops)
    {
        // Exposure time and scene level both scale with 2^stops: -2 gives 0.0025 s and 0.125, 2
        // gives 0.04 s and 2. More light means a lower EV.
        brackets::BracketExif exif;
        exif.bias = stops;
        exif.exposureTime = std::pow(2.0, stops) / 100;
        const QString path = brackets::writeBracket(QDir(dir_).filePath(name), brackets::scene(48, 32, std::pow(2.0, stops) * 0.5), exif);
        EXPECT_FALSE(path.isEmpty());
        return QUrl::fromLocalFile(path);
    }

    static std::optional<QXSortedBrackets> sort(const QList<QUrl>& urls)
    {
        int calls = 0;
        std::optional<QXSortedBrackets> answer;
        QXSortByEvs::sortUrlsByEvsWithCompletion(urls, [&](const std::optional<QXSortedBrackets>& sorted) {
            ++calls;
            answer = sorted;
        });
        // The completion writes to locals by reference, so it must have run, once, before the sort
        // call returns.
        EXPECT_EQ(calls, 1);
        return answer;
    }

    QString dir_;
};

TEST_F(ExposureSortingTest, SortsOnceForTheSameSetInAnyOrder)
{
    const QUrl bright = bracket("bright.jpg", 2), dark = bracket("dark.jpg", -2), mid = bracket("mid.jpg", 0);
    const std::size_t before = QXSortByEvs::engineSortCount();
    const auto first = sort({bright, dark, mid});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->urls.size(), 3);
    ASSERT_EQ(first->evValues.size(), 3);
    // The engine's order: darkest exposure (highest EV) first, EVs 2 apart.
    EXPECT_EQ(first->urls, (QList<QUrl> {dark, mid, bright}));
    EXPECT_NEAR(first->evValues[0] - first->evValues[1], 2, 0.05);
    EXPECT_NEAR(first->evValues[1] - first->evValues[2], 2, 0.05);

    const auto again = sort({mid, dark, bright});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->urls, first->urls);
    EXPECT_EQ(again->evValues, first->evValues);
    EXPECT_EQ(QXSortByEvs::engineSortCount(), before + 1);
}

TEST_F(ExposureSortingTest, MissingFilesAndEmptyListsGiveNothing)
{
    EXPECT_FALSE(sort({}));
    const QUrl a = bracket("a.jpg", -2), b = bracket("b.jpg", 0), c = bracket("c.jpg", 2);
    // Puts the full set into the cache first, so the next sort shows that a remembered answer is
    // not returned once a file is missing.
    ASSERT_TRUE(sort({a, b, c}));
    ASSERT_TRUE(QFile::remove(b.toLocalFile()));
    const std::size_t before = QXSortByEvs::engineSortCount();
    EXPECT_FALSE(sort({a, b, c}));
    EXPECT_FALSE(sort({QUrl::fromLocalFile(QDir(dir_).filePath("never.jpg"))}));
    EXPECT_EQ(QXSortByEvs::engineSortCount(), before);
}

TEST_F(ExposureSortingTest, AReplacedFileIsSortedAgain)
{
    const QUrl a = bracket("a.jpg", -2), b = bracket("b.jpg", 0);
    const auto first = sort({a, b});
    ASSERT_TRUE(first);
    // Same path, another exposure: the old EVs must not come back.
    QThread::msleep(20);
    // Rewrites b in place, so its URL stays valid. Going from 0 to 4 stops lowers its EV by 4, and
    // a at -2 stays first.
    bracket("b.jpg", 4);
    const auto second = sort({a, b});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->urls, (QList<QUrl> {a, b}));
    const float oldB = first->evValues[first->urls.indexOf(b)];
    const float newB = second->evValues[second->urls.indexOf(b)];
    EXPECT_NEAR(oldB - newB, 4, 0.05);
}

TEST_F(ExposureSortingTest, TheCacheIsBoundedAndNaNBecomesZero)
{
    QFile junk(QDir(dir_).filePath("junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    const QUrl real = bracket("real.jpg", 0);
    const auto sorted = sort({QUrl::fromLocalFile(junk.fileName()), real});
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->urls.size(), 2);
    // The junk file went in first and comes back last, with 0 for its EV. A NaN would compare
    // unequal even to itself.
    EXPECT_EQ(sorted->urls.last(), QUrl::fromLocalFile(junk.fileName()));
    EXPECT_EQ(sorted->evValues.last(), 0.f);

    // Every round sorts a set with a file of its own, five more sets than the limit, so older
    // entries must be dropped.
    for (int i = 0; i < QXSortByEvs::kCacheLimit + 5; ++i)
        ASSERT_TRUE(sort({bracket(QStringLiteral("set%1.jpg").arg(i), 0)}));
    EXPECT_EQ(QXSortByEvs::cacheCount(), QXSortByEvs::kCacheLimit);
}

} // namespace
