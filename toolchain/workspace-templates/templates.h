// The embedded starter templates: renders a new App, Function or named Query
// into Workspace-relative files, and supplies what scaffolding needs before
// those files exist (a new Query's schema document, a new Function's
// declaration, the Bootstrap and the root App project files). Pure functions
// of their arguments and the embedded data: nothing is read from or written to
// a checkout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacetemplates {

struct File {
    std::string Path;  // Workspace-relative, forward slashes
    std::string Content;
};

// "" and "blank" give "blank"; "dashboard", "list" and "detail" as they are.
errs::Result<std::string> ParseAppTemplate(std::string_view name);

// The current Workspace Bootstrap, in its order.
errs::Result<std::vector<File>> Workspace();
// The root package.json and pnpm-lock.yaml of a Workspace with Apps.
errs::Result<std::vector<File>> AppProject();

// The App's files under apps/<slug>/, sorted by path.
errs::Result<std::vector<File>> AppWithIDTemplate(std::string_view slug, std::string_view id,
                                                  std::string_view templateName);
// slug + "-records", checked as a Query slug.
errs::Result<std::string> AppTemplateQuerySlug(std::string_view slug);
// The derived Query of a templated App: queries/<slug>-records.sql, then its
// schema document.
errs::Result<std::vector<File>> AppTemplateQuery(std::string_view slug);
// Every file of the embedded tree rendered with every placeholder filled, each
// under its template directory ("templates/<dir>/<rendered path>"): what the
// tree's text checks run over.
std::vector<File> AllTemplateFiles();

errs::Result<std::vector<File>> FunctionV1(std::string_view slug);
errs::Result<std::vector<File>> FunctionWithID(std::string_view slug, std::string_view id);
errs::Result<workspacemodel::FunctionDeclaration> FunctionScaffoldDeclarationV1(std::string_view slug);
errs::Result<workspacemodel::FunctionDeclaration> FunctionScaffoldDeclarationWithID(std::string_view slug,
                                                                                    std::string_view id);

// queries/<slug>.sql.
errs::Result<File> Query(std::string_view slug);
// The schema document of a new Query (two-space JSON, final line feed).
errs::Result<std::string> QueryScaffoldSchema(std::string_view slug);

// The slug check every entry point runs: kind is "app", "function" or "query".
errs::Status validateSlug(std::string_view kind, std::string_view slug);
// The Function's Python identifier: hyphens to underscores, "fn_" before a
// leading digit or a reserved word.
std::string pythonIdentifier(std::string_view slug);

}  // namespace vexamoor::workspacetemplates
