/*
 * Runs the translator's interpreter as a child process, once per text, and sets up the runtime it
 * needs. translate_offline checks the text, takes the lock and hands over to
 * run_offline_translator, which takes no lock itself; a preparation can therefore test a staged
 * model without holding up translations. Without a packaged interpreter,
 * prepare_translation_runtime has to build the runtime first. The setup's cancel flag and a time
 * limit go with every process started here.
 */
#include "tools/offline/translator.h"

#include "core/files.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text_trim.h"
#include "tools/offline/translator_script.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tavrik::tools::offline";
constexpr const char* kTranslateFailed = "本地翻译失败，请检查模型与运行环境";

// Picks the largest unit that divides evenly: 120,000 ms gives "2 min", 90,000 gives "90 s" and
// 1,500 gives "1500 ms". The lower bound keeps 0 from reading "0 min".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 60'000 == 0 && ms >= 60'000) return std::to_string(ms / 60'000) + " min";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Why a run that was stopped or ended badly failed, for the cause of its error.
std::string end_text(const process::RunResult& run, std::chrono::milliseconds time_limit, std::size_t cap) {
    if (run.timed_out) return "no answer within " + seconds_text(time_limit);
    if (run.killed_past_cap) return "output over " + std::to_string(cap) + " bytes";
    if (run.cancelled) return "stopped because the program quits";
    return run.status.text();
}

bool ended_badly(const process::RunResult& run) {
    return run.timed_out || run.killed_past_cap || run.cancelled || !run.status.success();
}

}  // namespace

Result<std::string> run_offline_translator(const TranslatorSetup& setup, const fs::path& folder,
                                           std::string_view text) {
    process::Command command;
    // The child starts in `folder`, so a relative program path could be resolved from there
    // instead of from this program's current directory.
    command.program = fs::absolute(offline_python_path(setup.roots, setup.roots.base()));
    // -I keeps PYTHON* variables and the user's own site-packages out, -B writes no .pyc files,
    // and -X utf8 fixes the encoding of input and output whatever the locale.
    command.args = {"-I", "-B", "-X", "utf8", "-c", translator_script()};
    command.working_dir = folder;

    process::RunOptions options;
    options.input = std::string(text);
    options.err = process::Output::inherit();
    options.output_cap = setup.limits.output_bytes;
    options.kill_past_cap = true;
    options.time_limit = setup.limits.time;
    options.cancel = setup.cancel;

    auto run = process::run(command, options);
    if (!run) return fail(Error("启动离线翻译失败，请重新下载模型").caused_by(run.error()));
    // Stops are tested before the input error, since killing the child can itself break the pipe
    // being written.
    if (run->timed_out || run->killed_past_cap || run->cancelled) {
        return fail(Error(kTranslateFailed).caused_by(end_text(*run, setup.limits.time, setup.limits.output_bytes)));
    }
    if (run->input_error) return fail(Error(kTranslateFailed).caused_by(*run->input_error));
    if (!run->status.success()) return fail(Error(kTranslateFailed).caused_by(run->status.text()));
    if (!text::is_valid_utf8(run->out)) {
        return fail(Error(kTranslateFailed).caused_by("invalid UTF-8 in the translator's output"));
    }
    const std::string_view translation = text::trim(run->out);
    if (translation.empty()) return fail("离线模型未返回译文");
    return std::string(translation);
}

Result<std::string> translate_offline(const TranslatorSetup& setup, std::string_view text) {
    // The limit counts bytes: at three bytes a character, 10,666 Chinese characters (31,998 bytes)
    // pass and 10,667 do not.
    if (text.size() > kMaxOfflineTextBytes || text::is_blank(text)) return fail("消息为空或过长");
    // Held until the return, so install_offline_model, swapping under the same lock, cannot move
    // the model folder during a run.
    auto guard = setup.lock->acquire();
    if (!guard) return fail(std::move(guard.error()));
    auto translated = run_offline_translator(setup, setup.roots.model_dir(), text);
    // The chat row shows the message; the details are for the log.
    if (!translated) log::warn(kLogTarget, "offline translation failed", {{"error", translated.error().full_text()}});
    return translated;
}

Result<> prepare_translation_runtime(const TranslatorSetup& setup, const fs::path& base,
                                     std::chrono::milliseconds tool_time_limit) {
    const fs::path python = offline_python_path(setup.roots, base);
    // The runtime's path is built from `base`, so one outside it is the interpreter beside the
    // program, which needs no uv.
    if (!path_inside(python, base)) return {};  // the packaged interpreter

    process::Command tool;
    tool.program = uv_program(setup.roots);
    process::RunOptions options;
    options.out = process::Output::inherit();
    options.err = process::Output::inherit();
    options.time_limit = tool_time_limit;
    options.cancel = setup.cancel;

    if (!is_existing_file(python)) {
        tool.args = {"venv", "--python", "3.12", (base / "runtime").string()};
        auto run = process::run(tool, options);
        if (!run) return fail(Error("开发版需要安装 uv 才能准备翻译环境").caused_by(run.error()));
        if (ended_badly(*run)) {
            return fail(Error("创建离线翻译环境失败").caused_by(end_text(*run, tool_time_limit, 0)));
        }
    }

    const fs::path requirements = base / "requirements.txt";
    if (auto written = files::replace_file(requirements, requirements_text()); !written) return written;

    // Runs even when the interpreter was already there, which completes an attempt that ended
    // between the two steps; --only-binary :all: refuses packages that would have to be built from
    // source.
    tool.args = {"pip", "install", "--python", python.string(), "--only-binary", ":all:", "-r", requirements.string()};
    auto run = process::run(tool, options);
    if (!run) return fail(std::move(run.error()));
    if (ended_badly(*run)) {
        return fail(Error("安装翻译引擎失败，请检查网络").caused_by(end_text(*run, tool_time_limit, 0)));
    }
    return {};
}

}  // namespace tavrik::tools::offline
