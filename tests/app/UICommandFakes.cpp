/*
 * Implements the fakes' mode transits, where a plain start only remembers the mode and the release
 * applies it, and builds a linked document.
 */
#include "UICommandFakes.h"

QVariant layerObject(const std::shared_ptr<QXLayerProtocol>& layer)
{
    return QVariant::fromValue(layer);
}

void FakeAppState::transitStartWithRelease(std::uint64_t m)
{
    log << QStringLiteral("transit %1").arg(m);
    target = mode = m;
}

void FakeAppState::transitStart(std::uint64_t m)
{
    log << QStringLiteral("start %1").arg(m);
    pendingTransit = m;
}

void FakeAppState::transitRelease(const QString&)
{
    log << QStringLiteral("release");
    target = mode = pendingTransit;
}

std::shared_ptr<FakeDocument> FakeDocument::make()
{
    auto document = std::make_shared<FakeDocument>();
    // Linking needs the shared pointer, which a constructor doesn't have yet.
    document->validator.setMainModel(document);
    document->reaction->setMainModel(document);
    return document;
}
