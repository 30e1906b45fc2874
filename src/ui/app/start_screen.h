#pragma once

#include <QApplication>
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

// What a start shows before the program opens, when it must: the notice while it finishes the
// last update (or waits for another start that does), and why the program cannot start now.
// Its application is made only when it shows something.
namespace tavrik::ui {

// The notice a start shows while it finishes the last update.
inline constexpr const char* kFinishingUpdateText = "正在完成上次的更新…";

class StartScreen final {
public:
    StartScreen(int& argc, char** argv);
    ~StartScreen();
    StartScreen(const StartScreen&) = delete;
    StartScreen& operator=(const StartScreen&) = delete;

    // Shows kFinishingUpdateText (element id "start-finishing-update"), calls `shown` once it is
    // on the screen and returns once `done` is true, handling the window's events meanwhile.
    // Logs "start notice shown". (The start runs it in a process of its own.)
    void show_notice(const std::function<void()>& shown, const std::function<bool()>& done);

    // A window that says why the program cannot start now (`text`, element id
    // "start-refusal"), until the user closes it. Logs "start refusal shown".
    void show_refusal(const std::string& text);

private:
    QApplication& application();

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QDialog> notice_;
};

}  // namespace tavrik::ui
