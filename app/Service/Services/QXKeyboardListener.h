#pragma once

// Whether Option (Alt) is down, followed from this application's own key events only.

#include <QObject>
#include <QString>

inline const QString kQXOptionKeyDidChangeStateNotification = QStringLiteral("QXOptionKeyDidChangeStateNotification");
inline const QString kQXOptionKeyDidChangeStateKey = QStringLiteral("QXOptionKeyDidChangeStateKey");

class QXKeyboardListener : public QObject {
public:
    static QXKeyboardListener& sharedInstance();

    bool optionKeyPressed() const { return optionKeyPressed_; }
    // Posts on the main thread when the state changes.
    void setOptionKeyPressed(bool pressed);

    // Watches the key and focus events of this application (an event filter on the
    // application object); no system-wide monitor is installed.
    void startListening();
    void stopListening();
    bool isListening() const { return listening_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QXKeyboardListener() = default;

    bool optionKeyPressed_ = false;
    bool listening_ = false;
};
