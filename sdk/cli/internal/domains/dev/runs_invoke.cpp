// One local run: the harness started through the exchange files, and the
// outcome recorded in the store.
#include "domains/dev/runs.h"

#include "domains/dev/supervisor.h"
#include "domains/localrun/exchange.h"
#include "text/text.h"

namespace vexamoor::dev {

// Input is written before the runtime is checked, so even the "runtime unavailable" and
// preparation-error returns create and remove an exchange directory.
errs::Result<localRunResult> invoker::execute(const ctx::Context& c, const std::string& handler,
                                              const std::optional<json::Value>& input, const FunctionPlan& plan) const {
    // An absent input becomes the empty object, which the harness then reads as {}.
    const json::Value in = input ? *input : json::Value::object();
    auto exchange = localrun::Exchange::Create(*files, kDevRunExchangePrefix);
    if (!exchange.ok()) {
        return errs::wrap("create run exchange directory: " + errs::text_parts(exchange.error()), exchange.error());
    }
    // The directory goes on every way out.
    struct Cleanup {
        ports::Filesystem& files;
        const localrun::Exchange& exchange;
        ~Cleanup() { (void)exchange.Remove(files); }
    } cleanup{*files, *exchange};

    if (auto st = exchange->WriteInput(*files, in); !st.ok()) {
        return errs::wrap("write run input: " + errs::text_parts(st.error()), st.error());
    }
    const ctx::Context bounded = c.with_timeout(timeout);
    // A preparation error takes precedence over the executable check; an empty Error means none
    // happened.
    if (runtimeError) {
        if (errs::Error e = runtimeError()) return e;
    }
    const std::string executable = runtimeExecutable ? runtimeExecutable() : "";
    if (executable.empty()) return errs::make("the signed Function execution runtime is unavailable");

    ports::ProcessRequest req;
    req.Executable = executable;
    req.Args = {"--path",        plan.Entrypoint,           "--input-json", exchange->InputPath(),
                "--result-json", exchange->ResultPath(), "--handler",    handler};
    req.Dir = root;
    req.Env = environment ? environment() : std::vector<std::string>{};
    req.ExplicitEnv = true;
    // Only failures to run, such as the deadline or a cancellation, end the run here; a non-zero
    // exit code does not, and a written result decides the outcome.
    auto ran = runner->Run(bounded, req);
    if (!ran.ok()) {
        return errs::wrap("run the Workspace runtime harness: " + errs::text_parts(ran.error()), ran.error());
    }

    auto bytes = exchange->ReadResult(*files);
    if (!bytes.ok()) {
        // Reports the exit code and the last three stderr lines; four lines "one" to "four" end
        // the message with "two | three | four".
        return errs::make("the run harness exited with status " + errs::Message::own(std::to_string(ran->ExitCode)) +
                          " without writing a result: " + errs::outside(stderrTail(ran->Stderr, 3)));
    }
    auto decoded = localrun::DecodeResult(*bytes);
    if (!decoded.ok()) {
        return errs::wrap("decode the local run result: " + errs::text_parts(decoded.error()), decoded.error());
    }
    // Rejects a document from another harness or from an unsupported version, for example version
    // 2.
    if (!localrun::Supported(*decoded)) {
        return errs::make("unsupported local run result document " + errs::outside(text::quote(decoded->Harness)) +
                          " version " + errs::Message::own(std::to_string(decoded->Version)));
    }
    // Only "completed" and "failed" are accepted; "cancelled", for example, fails the run.
    if (decoded->Status != "completed" && decoded->Status != "failed") {
        return errs::make("unsupported local run status " + errs::outside(text::quote(decoded->Status)));
    }
    return *std::move(decoded);
}

void invoker::Invoke(const ctx::Context& c, runStore& store, const std::string& id, const std::string& handler,
                     const std::optional<json::Value>& input, const FunctionPlan& plan) const {
    // Marked running before the harness starts, so a get during the run sees the start time.
    store.update(id, [&](LocalRun& r) {
        r.Status = "running";
        r.StartedAt = store.now();
    });
    auto result = execute(c, handler, input, plan);
    // Taken before the lock, so the completion time does not depend on waiting for the store.
    const std::string completed = store.now();
    store.update(id, [&](LocalRun& r) {
        r.CompletedAt = completed;
        if (!result.ok()) {
            r.Status = "failed";
            // An execute failure sets only the message; Error stays empty because no harness
            // account exists.
            r.ErrorMessage = errs::text(result.error());
            return;
        }
        if (result->Status == "completed") {
            r.Status = "completed";
            // Only a completed run keeps its result; any error in the document is dropped, and a
            // failed run keeps no result.
            r.Result = result->Result;
            return;
        }
        r.Status = "failed";
        if (result->Error) {
            r.Error = result->Error;
            r.ErrorMessage = result->Error->Message;
        } else {
            r.ErrorMessage = "the local run harness reported failure without detail";
        }
    });
}

}  // namespace vexamoor::dev
