/*
 * Checks the path from a system error number to the words a user reads. errno_error() records a
 * cause and keeps the English message, cause_text() turns the cause into a short Chinese phrase,
 * and user_text() appends that phrase to a message. The cause has to outlive wrapping, since
 * user_text() is given the outermost error.
 */
#include "core/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavrik {

TEST(ErrorText, SystemFailuresReadAsShortChinesePhrasesAndTheRestAsNothing) {
    const struct {
        int code;
        const char* phrase;
    } cases[] = {
        {ENOSPC, "磁盘空间不足"},
        {EDQUOT, "磁盘空间不足"},
        {EACCES, "权限不足"},
        {EPERM, "权限不足"},
        {EROFS, "文件系统为只读"},
        {ENOENT, "文件或文件夹不存在"},
        {EIO, "磁盘读写错误"},
        {ELOOP, "不是普通文件"},
        {ETIMEDOUT, "连接超时"},
        {ECONNREFUSED, "连接被拒绝"},
        {ECONNRESET, "连接被重置"},
        {EHOSTUNREACH, "无法连接到服务器"},
        {ENOTDIR, ""},
        {EINVAL, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        const Error error = errno_error(c.code);
        // An empty phrase means the code has no wording for users, as with ENOTDIR, EINVAL and 0.
        EXPECT_EQ(cause_text(error), c.phrase) << error.full_text();
        // The system's English text stays in the error for the log.
        EXPECT_NE(error.message().find("(os error " + std::to_string(c.code) + ")"), std::string::npos);
    }
    EXPECT_EQ(cause_text(ErrorCause::NameLookup), "无法解析主机名");
    EXPECT_EQ(cause_text(ErrorCause::Certificate), "证书验证失败");
    EXPECT_EQ(cause_text(ErrorCause::HotkeyTaken), "快捷键已被其他程序占用");
}

TEST(ErrorText, TheCauseSurvivesWrappingAndTheOuterOneWins) {
    const Error disk = errno_error("cannot write the model", ENOSPC);
    EXPECT_EQ(disk.cause(), ErrorCause::DiskFull);
    EXPECT_EQ(disk.context("模型下载或校验失败，请重试").cause(), ErrorCause::DiskFull);
    // The outer error has no cause of its own here, so it takes DiskFull from the one beneath it;
    // on the next line Timeout is already set and stays.
    EXPECT_EQ(Error("模型下载或校验失败，请重试").caused_by(disk).cause(), ErrorCause::DiskFull);
    EXPECT_EQ(Error("a").with_cause(ErrorCause::Timeout).caused_by(disk).cause(), ErrorCause::Timeout);
    // A cause given as plain text carries no category to inherit.
    EXPECT_EQ(Error("a").caused_by("plain text").cause(), ErrorCause::Unknown);
}

TEST(ErrorText, UserTextAddsThePhraseOnlyWhenTheCauseIsKnown) {
    const Error lookup = Error("could not resolve host").with_cause(ErrorCause::NameLookup);
    EXPECT_EQ(user_text("无法加载预警星系列表", lookup), "无法加载预警星系列表：无法解析主机名");
    EXPECT_EQ(user_text("无法加载预警星系列表", Error("cannot set up the request")), "无法加载预警星系列表");
    // A message ending in " · " takes the phrase in that place, or ends before it.
    EXPECT_EQ(user_text("无法枚举游戏窗口 · ", lookup), "无法枚举游戏窗口 · 无法解析主机名");
    EXPECT_EQ(user_text("无法枚举游戏窗口 · ", Error("xcb failed")), "无法枚举游戏窗口");
    // An error already worded for users keeps its phrase once when shown again.
    const Error taken =
        user_error("快捷键无法注册 · F9", Error("HotKey already registered: F9").with_cause(ErrorCause::HotkeyTaken));
    // The full-width colon joins the phrase to the message, while the ASCII colon and space start
    // the chain of causes.
    EXPECT_EQ(taken.full_text(), "快捷键无法注册 · F9：快捷键已被其他程序占用: HotKey already registered: F9");
    EXPECT_EQ(user_text(taken.message(), taken), taken.message());
}

}  // namespace tavrik
