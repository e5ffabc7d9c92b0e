// Test support for the lineage service (header only): a platform that
// serves one scripted flow graph and records each call.
#pragma once

#include <string>
#include <vector>

#include "domains/lineage/api.h"

namespace vexamoor::lineage::testing {

// Records "flow-graph WS at ORIGIN with TOKEN"; `failure`, when set, answers.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    ports::FlowGraph graph;
    errs::Error failure;
    errs::Result<ports::FlowGraph> WorkspaceFlowGraph(const ctx::Context&, const std::string& origin,
                                                      const std::string& token, const std::string& ws) override {
        calls_.push_back("flow-graph " + ws + " at " + origin + " with " + token);
        if (failure) return failure;
        return graph;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::lineage::testing
