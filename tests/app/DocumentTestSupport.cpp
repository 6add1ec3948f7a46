/*
 * Puts the shared parts of the application into a known state for one test and takes them down
 * again, and offers the steps tests repeat: make a picture, open it, edit it, save it. The
 * presenter, document controller and window factory are process-wide, so only one environment may
 * be alive at a time. Opening, saving and editing run the event loop themselves, so callers see
 * settled results.
 */
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "engine/io/ImageWriter.h"

#include <QDir>
#include <QPrinter>

// An empty pdfPath stands for a cancelled dialog. The dialog is counted either way.
bool TestDocumentPresenter::runPrintDialog(QPrinter& printer, QWidget*)
{
    ++printDialogs;
    if (pdfPath.isEmpty())
        return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    return true;
}

// Storage is reset first, so that the new document controller and presenter start from clean
// defaults.
DocumentEnvironment::DocumentEnvironment()
{
    resetAppStorage();
    folder = heliant::test::makeTempDir(QStringLiteral("documents"));
    QXDocumentPresenter::setShared(presenter);
    QXDocumentController::setSharedDocumentController(std::make_shared<QXDocumentController>());
    QXDocument::setMainDocumentControllerFactory([] { return std::make_shared<TestWindowController>(); });
}

DocumentEnvironment::~DocumentEnvironment()
{
    // Calls queued by the test (the open panel after a refusal) still reach the test presenter.
    heliant::test::spinEventLoop(std::chrono::milliseconds(150));
    // Documents close while the controller, presenter and window factory are still in place. The
    // shared window goes next, and the last passes of the event loop let deferred work finish.
    for (const auto& document : QXDocumentController::sharedDocumentController().documents())
        document->close();
    QXDocument::dropSharedWindowController();
    QXDocument::setMainDocumentControllerFactory(nullptr);
    QXDocumentController::setSharedDocumentController(nullptr);
    QXDocumentPresenter::setShared(nullptr);
    heliant::test::spinEventLoop(std::chrono::milliseconds(20));
}

// Red grows with x and green with y, each from 0 to 255, so a flipped or blank result can be
// recognised. Gives an empty path if the file cannot be written.
QString DocumentEnvironment::writeJpeg(const QString& name, int width, int height) const
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), 128));
    kord::RasterView view;
    view.width = width;
    view.height = height;
    view.channels = 3;
    view.data = image.constBits();
    // QImage pads its lines to four bytes: 50 pixels of three bytes make 150, but a line takes
    // 152.
    view.rowBytes = std::size_t(image.bytesPerLine());
    const QString path = QDir(folder).filePath(name);
    return kord::writeJpeg(path.toStdString(), view).ok() ? path : QString();
}

std::shared_ptr<QXDocument> DocumentEnvironment::openPhotograph(const QString& path, bool waitForLoad)
{
    auto& controller = QXDocumentController::sharedDocumentController();
    std::shared_ptr<QXDocument> document;
    // The completion writes to a local by reference, so it has to run before this call returns;
    // otherwise null is returned.
    controller.openDocumentWithContentsOfURLDisplayCompletionHandler(QUrl::fromLocalFile(path), false,
        [&](const std::shared_ptr<QXPlatformDocument>& opened, bool, const platform::Error&) {
            document = std::dynamic_pointer_cast<QXDocument>(opened);
        });
    if (document && waitForLoad)
        heliant::test::waitUntil([&] { return document->documentLoaded() || !controller.documents().contains(document); },
            std::chrono::seconds(60));
    return document;
}

std::shared_ptr<QXDocument> DocumentEnvironment::openDocument(const QString& path)
{
    return openPhotograph(path, true);
}

platform::Error DocumentEnvironment::save(const std::shared_ptr<QXDocument>& document, const QString& path, QXSaveOperationType operation)
{
    // Shared with the completion, which may come after a wait that gave up.
    struct Answer {
        bool done = false;
        platform::Error error;
    };
    // Each completion holds its own reference, so a late answer still writes to living memory.
    auto answer = std::make_shared<Answer>();
    document->saveToURLOfTypeForSaveOperationCompletionHandler(QUrl::fromLocalFile(path), kDocumentType, operation,
        [answer](const platform::Error& error) {
            answer->error = error;
            answer->done = true;
        });
    // Saves render and write the package; a loaded machine can take a while.
    if (!heliant::test::waitUntil([answer] { return answer->done; }, std::chrono::seconds(60)))
        ADD_FAILURE() << "the save of " << path.toStdString() << " did not finish";
    // The next gesture comes in a later pass of the event loop.
    heliant::test::spinEventLoop(std::chrono::milliseconds(20));
    return answer->error;
}

void DocumentEnvironment::toggleFirstLayer(const std::shared_ptr<QXDocument>& document)
{
    const auto layers = document->imageProcessor()->layers();
    const auto layer = layers.isEmpty() ? nullptr : layers.first();
    if (layer)
        layer->setEnabled(!layer->isEnabled());
    // Lets the edit reach the history before the caller makes another, so that two edits do not
    // fall into one pass.
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
}
