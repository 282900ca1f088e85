/*
 * Checks the text scanners that pull import specifiers out of script, Python and Rust sources, and
 * the JSON form of a resolution. Only local specifiers are kept, and each carries the kind of
 * import it came from.
 */
#include "dependency_resolver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dependency_resolver::ImportKind;
using dependency_resolver::ImportSpecifier;

// Reduces the results to their specifier texts so whole lists can be compared at once.
std::vector<std::string> texts(const std::vector<ImportSpecifier>& imports) {
  std::vector<std::string> out;
  for (const auto& i : imports) out.push_back(i.text);
  return out;
}

TEST(DependencyImports, ScriptForms) {
  const std::string source = R"(import a from './a';
import type { T } from "./types"
import {
  one,
  two,
} from '../multi';
import './side-effect.css';
export * from './re';
export { x } from "/rooted/x";
const lazy = import( './lazy' );
const data = require("./data.json");
import React from 'react';
import pkg from '@scope/pkg';
import dot from '.';
import up from '..';
)";
  const auto imports = dependency_resolver::js_like_imports(source);
  // Bare package names such as "react" and "@scope/pkg", and a lone "." or "..", yield nothing.
  // Dynamic import(), require, side-effect imports and re-exports are kept in source order, even
  // with spaces inside the parentheses.
  EXPECT_EQ(texts(imports), (std::vector<std::string>{"./a", "./types", "../multi", "./side-effect.css", "./re",
                                                      "/rooted/x", "./lazy", "./data.json"}));
  for (const auto& i : imports) EXPECT_EQ(i.kind, ImportKind::Script);
  // Unicode white space separates words as ASCII space does.
  EXPECT_EQ(texts(dependency_resolver::js_like_imports("import\u00a0x\u3000from './nbsp'")),
            std::vector<std::string>{"./nbsp"});
}

TEST(DependencyImports, PythonFromImportsComeFirst) {
  const std::string source =
      "import .late\nfrom ..core.db import x\n  from . import y\nfrom .helpers import h\nimport os\nfrom pkg import "
      "z\n";
  const auto imports = dependency_resolver::python_imports(source);
  // Every relative "from" module comes before the relative "import" one; absolute modules and the
  // indented line yield nothing.
  EXPECT_EQ(texts(imports), (std::vector<std::string>{"..core.db", ".helpers", ".late"}));
  for (const auto& i : imports) EXPECT_EQ(i.kind, ImportKind::RelativeModule);
}

TEST(DependencyImports, RustModuleDeclarations) {
  const std::string source =
      "mod scanner;\npub mod cli ;\nmod inline {\n}\npub(crate) mod hidden;\n  mod spaced;\n// mod x; not at line "
      "start\n";
  // Declarations at a line start, optionally indented or marked pub, count; an inline block,
  // pub(crate) and a commented line are skipped.
  EXPECT_EQ(texts(dependency_resolver::rust_imports(source)), (std::vector<std::string>{"scanner", "cli", "spaced"}));
}

TEST(DependencyJson, KeysInOrder) {
  dependency_resolver::DependencyResolution r;
  r.added_files.push_back({"/r/b.ts", "b.ts", "a.ts", {"a.ts", "b.ts"}, 1});
  r.unresolved.push_back({"a.ts", "./c", "No local file matched this import."});
  r.scanned_file_count = 2;
  // The dump must match key for key, in this order and with camelCase names.
  EXPECT_EQ(dependency_resolver::to_json(r).dump(),
            R"({"addedFiles":[{"path":"/r/b.ts","relativePath":"b.ts","importedBy":"a.ts","via":["a.ts","b.ts"],)"
            R"("depth":1}],"unresolved":[{"importedBy":"a.ts","specifier":"./c",)"
            R"("reason":"No local file matched this import."}],"scannedFileCount":2})");
}

}  // namespace
