#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tools/offline/model_files.h"
#include "tools/offline/translator_lock.h"

// Translating one message with the model on this machine: the interpreter is started
// once per message with the embedded script, fed the message and awaited.
namespace tavrik::tools::offline {

inline constexpr std::size_t kMaxOfflineTextBytes = 32'000;

// What one translation may take; past either limit the interpreter is killed.
struct TranslatorLimits {
    std::chrono::milliseconds time{std::chrono::seconds(120)};
    std::size_t output_bytes = 1u << 20;
};

// Everything a translation reads from outside; tests give their own.
struct TranslatorSetup {
    OfflineRoots roots;
    TranslatorLimits limits;
    TranslatorLock* lock = &TranslatorLock::instance();
    // Set when the program quits: a running interpreter is killed.
    const std::atomic<bool>* cancel = nullptr;
};

// One run in `folder` (the model folder, or the staging folder of a preparation):
// the interpreter (made absolute) with "-I -B -X utf8 -c <script>", the text on its
// input, its output trimmed as the result. Errors: "启动离线翻译失败，请重新下载模型"
// (start error as cause), the input's write error, "本地翻译失败，请检查模型与运行环境"
// (a non-zero exit, death by a signal, or the time or output limit, named in the cause),
// an invalid-UTF-8 error, "离线模型未返回译文".
Result<std::string> run_offline_translator(const TranslatorSetup& setup, const std::filesystem::path& folder,
                                           std::string_view text);

// The toolbox's entry: "消息为空或过长" for a blank text or one over 32,000 bytes (no
// interpreter is started); then one run in the model folder under the translator lock
// ("翻译引擎不可用" when it is broken).
Result<std::string> translate_offline(const TranslatorSetup& setup, std::string_view text);

// How long each `uv` run may take before it is killed.
inline constexpr std::chrono::minutes kToolTimeLimit{30};

// Makes sure the runtime's interpreter and packages exist: nothing when the packaged
// interpreter is used; else `uv venv` when the interpreter is missing, then
// "requirements.txt" and `uv pip install`. Errors: "开发版需要安装 uv 才能准备翻译环境",
// "创建离线翻译环境失败", the file's write error, "安装翻译引擎失败，请检查网络".
Result<> prepare_translation_runtime(const TranslatorSetup& setup, const std::filesystem::path& base,
                                     std::chrono::milliseconds tool_time_limit = kToolTimeLimit);

}  // namespace tavrik::tools::offline
