/*
 * Puts up small windows before the main program opens, creating the QApplication on first need, so
 * a start that shows nothing never makes one. Both show calls go through application() first, then
 * build their widgets and block in a local event loop: the notice until a polled callback reports
 * true, the refusal until the user dismisses it. The notice is a member and is only hidden
 * afterwards, while the refusal lives on the stack.
 */
#include "ui/app/start_screen.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/log.h"
#include "ui/app/app.h"
#include "ui/kit/assets.h"
#include "ui/kit/theme.h"

namespace tavrik::ui {

namespace {

// The notice stays until the start is done: closing it would only hide that work goes on.
class NoticeDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    // QDialog would reject itself on Escape without passing through closeEvent, so keys are
    // swallowed too.
    void keyPressEvent(QKeyEvent*) override {}
};

}  // namespace

// QApplication keeps the reference to argc, so the caller's variable must outlive this object.
StartScreen::StartScreen(int& argc, char** argv) : argc_(argc), argv_(argv) {}

StartScreen::~StartScreen() {
    // Widgets must go before their QApplication.
    notice_.reset();
    app_.reset();
}

QApplication& StartScreen::application() {
    if (!app_) {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setApplicationName("tavrik");
        QApplication::setApplicationDisplayName(QString());
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(app_logo())));
        apply_theme(*app_);
    }
    return *app_;
}

void StartScreen::show_notice(const std::function<void()>& shown, const std::function<bool()>& done) {
    application();
    notice_ = std::make_unique<NoticeDialog>();
    notice_->setObjectName("start-finishing-update");
    notice_->setWindowTitle(kProductName);
    notice_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    notice_->setFixedWidth(320);
    auto* layout = new QVBoxLayout(notice_.get());
    auto* message = new QLabel(kFinishingUpdateText, notice_.get());
    message->setObjectName("start-finishing-update-text");
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message);
    auto* busy = new QProgressBar(notice_.get());
    // An empty range makes the bar a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    notice_->show();
    // show() only queues the painting; this pass lets it happen before shown() runs.
    QCoreApplication::processEvents();
    log::debug(kAppLogTarget, "start notice shown");
    shown();

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(50);
    // Work already finished skips the loop; otherwise done() is asked about every 50 ms on this
    // thread, so it must return quickly.
    if (!done()) loop.exec();
    notice_->hide();
}

void StartScreen::show_refusal(const std::string& text) {
    application();
    notice_.reset();
    QDialog dialog;
    dialog.setObjectName("start-refusal");
    dialog.setWindowTitle(kProductName);
    dialog.setFixedWidth(460);
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString(text), &dialog);
    message->setObjectName("start-refusal-text");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto* close = new QPushButton("关闭", &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    log::debug(kAppLogTarget, "start refusal shown");
    dialog.exec();
}

}  // namespace tavrik::ui
