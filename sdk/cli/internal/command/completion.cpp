/*
 * Generates shell completion for bash, zsh and fish from the command trees of both grammars.
 * completion_data walks each tree into one flat map keyed grammar|kind|route|word, where 'a' marks
 * a spelling that takes a value, 'v' holds its choices, 'f' holds a route's option spellings, 't'
 * gives the route a word leads to and 'c' lists the visible subcommands. completion_script
 * compacts that map against the root's answers and embeds it in a fixed completer: an associative
 * array for bash and zsh, or a switch function for fish. At completion time the script replays the
 * typed words through the 't' and 'a' keys in two passes, the second under the grammar picked by
 * --grammar or VEXAMOOR_GRAMMAR, and then answers from 'v', 'f' or 'c'.
 */
#include "command/completion.h"

#include <algorithm>
#include <vector>

#include "clierr/clierr.h"
#include "command/application.h"
#include "command/contract.h"
#include "command/tree.h"

namespace vexamoor::command {
namespace {

// Used for both grammars' walks: every key begins with grammar, so the two trees fill one map
// without clashing.
struct Walker {
    std::string grammar;
    std::map<std::string, std::string>& data;

    // Keys read grammar|kind|route|word; for example put('t', "", "update", "update") under legacy
    // writes "legacy|t||update". A repeated key keeps the last value.
    void put(char kind, std::string_view route, std::string_view word, std::string value) {
        std::string key = grammar;
        key += '|';
        key += kind;
        key += '|';
        key.append(route);
        key += '|';
        key.append(word);
        data[std::move(key)] = std::move(value);
    }

    // offered is keyed by spelling, so a later offer of the same spelling replaces an earlier one,
    // and the loop below sees spellings in sorted order. Help is offered first, then the visible
    // flags of every node from the root down, then this node's own options.
    void walk(std::vector<const Node*>& path, const std::string& route) {
        const Node& node = *path.back();
        std::map<std::string, TreeParameter> offered;
        auto offer = [&](const TreeParameter& p) {
            if (p.Hidden) return;
            for (const auto& s : p.Spellings) offered[s] = p;
        };
        offer(help_parameter());
        for (const Node* n : path) {
            for (const Flag& f : n->flags()) {
                if (!f.hidden) offer(tree_flag(f, route));
            }
        }
        // The third argument tells tree_parameters whether this node is the root; only option
        // parameters become offered spellings.
        for (const auto& p : tree_parameters(node, route, path.size() == 1)) {
            if (p.Kind == "option") offer(p);
        }
        std::string spellings;
        for (const auto& [spelling, p] : offered) {
            // 'a' marks a spelling whose next word is its value, so the script skips that word
            // instead of reading it as a command; 'v' holds the spelling's choices, separated by
            // spaces.
            if (p.ValueType != "boolean") put('a', route, spelling, "1");
            if (!p.Choices.empty()) {
                std::string joined;
                for (const auto& c : p.Choices) joined += (joined.empty() ? "" : " ") + c;
                put('v', route, spelling, joined);
            }
            spellings += (spellings.empty() ? "" : " ") + spelling;
        }
        // 'f' carries every spelling offered on the route, under an empty word.
        put('f', route, "", spellings);

        std::vector<std::string> names;
        for (const Node& child : node.children) {
            // workspace git-credential directly under the root gets no name, no 't' key and no
            // subtree.
            if (path.size() == 2 && node.name == "workspace" && child.name == "git-credential") continue;
            // Hidden children are left out of the 'c' list but still get 't' keys and a walk, so
            // completion carries on once one is typed in full.
            if (!child.hidden) names.emplace_back(child.name);
            std::vector<std::string_view> words{child.name};
            for_each_alias(child.aliases, [&](std::string_view a) { words.push_back(a); });
            // Each alias gets its own 't' key and its own walk, so a subtree's keys appear once
            // per spelling, under routes that begin with that alias.
            for (std::string_view w : words) {
                std::string next = route.empty() ? std::string(w) : route + " " + std::string(w);
                put('t', route, w, next);
                path.push_back(&child);
                walk(path, next);
                path.pop_back();
            }
        }
        // 'c' is written even when no child is visible, with an empty value.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& n : names) joined += (joined.empty() ? "" : " ") + n;
        put('c', route, "", joined);
    }
};

// Single-quoted shell word; a quote inside becomes '"'"'.
std::string sq(std::string_view s) {
    // Example: it's becomes 'it'"'"'s', which closes the quote, adds a double-quoted quote and
    // reopens.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The completer shared by bash and zsh. Data lives in an associative array
// (one hashed lookup per key) so a completion costs microseconds however large
// the tree; _vexamoor_meta prints a key's value for anyone who asks.
constexpr std::string_view kPosixCompleter = R"SH(_vexamoor_get() {
  local vm_key="$4|$1|$2|$3"
  if [[ -z ${_vexamoor_data[$vm_key]+x} ]]; then
    [[ $1 == [av] && -n $2 ]] || return 1
    vm_key="$4|$1||$3"
    [[ -n ${_vexamoor_data[$vm_key]+x} ]] || return 1
  fi
  vm_reply=${_vexamoor_data[$vm_key]}
  if [[ $1 == f && $vm_reply == "^"* ]]; then
    local vm_tok vm_delta=${vm_reply#^} vm_rootkey="$4|f||"
    vm_reply=" ${_vexamoor_data[$vm_rootkey]} "
    for vm_tok in __SPLIT_DELTA__; do
      case $vm_tok in
        +*) vm_reply+="${vm_tok#+} " ;;
        [=]*) vm_reply=${vm_reply/ ${vm_tok#=} / } ;;
      esac
    done
  fi
  [[ $vm_reply != "!" ]]
}

_vexamoor_meta() {
  local vm_reply
  if _vexamoor_get "$@"; then
    printf '%s\n' "$vm_reply"
  fi
}

_vexamoor_complete() {
  local vm_route vm_expect vm_word vm_flag vm_next vm_cur vm_choices vm_prefix vm_short vm_literal vm_mode
  local vm_grammar vm_pass vm_i vm_words vm_current vm_start vm_candidates vm_reply
__WORDS__
  vm_grammar=${VEXAMOOR_GRAMMAR:-legacy}
  vm_literal=0
  for vm_pass in 1 2; do
    vm_route=
    vm_expect=
    vm_mode=legacy
    if [[ $vm_pass == 2 ]]; then
      vm_mode=$vm_grammar
      if [[ $vm_mode != legacy && $vm_mode != canonical ]]; then
        return 0
      fi
    fi
    vm_i=$vm_start
    while (( vm_i < vm_current )); do
      vm_word=${vm_words[vm_i]}
      vm_i=$(( vm_i + 1 ))
      if [[ -n $vm_expect ]]; then
        if [[ $vm_word == "=" ]]; then
          continue
        fi
        if [[ $vm_pass == 1 && $vm_expect == --grammar ]]; then
          vm_grammar=$vm_word
        fi
        vm_expect=
      elif [[ $vm_word == "--" ]]; then
        vm_literal=1
        break
      elif [[ $vm_word == -* ]]; then
        vm_flag=${vm_word%%=*}
        if [[ $vm_word == *=* ]]; then
          if [[ $vm_pass == 1 && $vm_flag == --grammar ]]; then
            vm_grammar=${vm_word#*=}
          fi
        elif _vexamoor_get a "$vm_route" "$vm_flag" "$vm_mode"; then
          vm_expect=$vm_flag
        fi
      elif _vexamoor_get t "$vm_route" "$vm_word" "$vm_mode"; then
        vm_route=$vm_reply
      fi
    done
    if [[ $vm_literal == 1 ]]; then
__LITERAL__
      return 0
    fi
  done
  vm_prefix=
  vm_cur=${vm_words[vm_current]}
  if [[ -n $vm_expect ]]; then
    if [[ $vm_cur == "=" ]]; then
      vm_cur=
    fi
  elif [[ $vm_cur == --*=* ]]; then
    vm_expect=${vm_cur%%=*}
    vm_prefix="$vm_expect="
    vm_cur=${vm_cur#*=}
  elif [[ $vm_cur == -?* && $vm_cur != --* ]]; then
    vm_short=${vm_cur:0:2}
    if _vexamoor_get v "$vm_route" "$vm_short" "$vm_mode"; then
      vm_expect=$vm_short
      vm_prefix=$vm_short
      vm_cur=${vm_cur:2}
    fi
  fi
  vm_candidates=
  if [[ -n $vm_expect ]]; then
    if _vexamoor_get v "$vm_route" "$vm_expect" "$vm_mode"; then
      vm_candidates=$vm_reply
    fi
  elif [[ $vm_cur == -* ]]; then
    if _vexamoor_get f "$vm_route" "" "$vm_mode"; then
      vm_candidates=$vm_reply
    fi
  elif _vexamoor_get c "$vm_route" "" "$vm_mode"; then
    vm_candidates=$vm_reply
  fi
__OFFER__
}
)SH";

// bash's COMP_WORDS holds the command at index 0, so parsing starts at 1; COMPREPLY is emptied
// before any candidate is added.
constexpr std::string_view kBashWords = R"SH(  vm_words=("${COMP_WORDS[@]}")
  vm_current=$COMP_CWORD
  vm_start=1
  COMPREPLY=())SH";

// zsh's words array is 1-based with the command first, so parsing starts at 2.
constexpr std::string_view kZshWords = R"SH(  vm_words=("${words[@]}")
  vm_current=$CURRENT
  vm_start=2)SH";

// Keeps the candidates that start with the current word and puts back vm_prefix, such as
// "--channel=", so the replacement covers the whole word. When none are kept, complete -o default
// offers files.
constexpr std::string_view kBashOffer = R"SH(  local vm_choice
  for vm_choice in $vm_candidates; do
    if [[ $vm_choice == "$vm_cur"* ]]; then
      COMPREPLY+=("$vm_prefix$vm_choice")
    fi
  done
  return 0)SH";

// The prefix moves into IPREFIX so that compadd matches only the value after it; an empty
// candidate list falls back to _files.
constexpr std::string_view kZshOffer = R"SH(  local -a vm_list
  vm_list=(${=vm_candidates})
  if [[ -n $vm_prefix ]]; then
    IPREFIX="$IPREFIX$vm_prefix"
    PREFIX=${PREFIX#"$vm_prefix"}
  fi
  if (( ${#vm_list} )); then
    compadd -- "${vm_list[@]}"
  else
    _files
  fi)SH";

// The options of the root are offered on every route, so most "a" and "v"
// keys repeat the root's answer. The scripts keep only the keys whose answer
// differs from the root's and fall back to the root's key otherwise; a route
// that offers a root spelling without the root's answer gets the marker "!".
std::map<std::string, std::string> compact_for_script(const std::map<std::string, std::string>& data) {
    std::map<std::string, std::string> out;
    // Example: "canonical|a|update|--channel" gives grammar canonical, kind 'a', route update and
    // word --channel.
    auto split = [](const std::string& key, std::string& grammar, char& kind, std::string& route, std::string& word) {
        const size_t a = key.find('|');
        const size_t b = key.find('|', a + 1);
        const size_t c = key.find('|', b + 1);
        grammar = key.substr(0, a);
        kind = key[a + 1];
        route = key.substr(b + 1, c - b - 1);
        word = key.substr(c + 1);
    };
    auto words_of = [](std::string_view list) {
        std::vector<std::string> w;
        for_each_alias(list, [&](std::string_view x) { w.emplace_back(x); });
        return w;
    };
    std::string grammar, route, word;
    char kind;
    for (const auto& [k, v] : data) {
        split(k, grammar, kind, route, word);
        // Example: root list "--help --output" and route list "--channel --help" give "^
        // +--channel =--output", while an identical list gives "^" alone. The scripts rebuild the
        // route's list from the root's list plus these edits.
        if (kind == 'f' && !route.empty()) {
            // Written as the changes to the root's list: "^" then "+spelling"
            // for each addition and "=spelling" for each removal.
            std::string list = v, root_list = data.at(grammar + "|f||");
            // Spaces become commas so that the lists split through for_each_alias, the same
            // splitter used on alias lists.
            for (auto* l : {&list, &root_list}) std::replace(l->begin(), l->end(), ' ', ',');
            const auto mine = words_of(list), root_words = words_of(root_list);
            std::string delta = "^";
            for (const auto& w : mine) {
                if (std::find(root_words.begin(), root_words.end(), w) == root_words.end()) delta += " +" + w;
            }
            for (const auto& w : root_words) {
                if (std::find(mine.begin(), mine.end(), w) == mine.end()) delta += " =" + w;
            }
            out[k] = delta;
            continue;
        }
        // Kinds 't' and 'c', and every key of the root route, are copied as they are.
        if ((kind != 'a' && kind != 'v') || route.empty()) {
            out[k] = v;
            continue;
        }
        // A route's 'a' or 'v' key survives only when its answer differs from the root's or the
        // root has none; otherwise the script's empty-route fallback gives the same answer.
        const auto root = data.find(grammar + "|" + kind + "||" + word);
        if (root == data.end() || root->second != v) out[k] = v;
    }
    // Tombstones: a root answer that a route's offered spelling does not share.
    for (const auto& [k, v] : data) {
        split(k, grammar, kind, route, word);
        if (kind != 'f' || route.empty()) continue;
        std::string_view spellings(v);
        while (!spellings.empty()) {
            const size_t sp = spellings.find(' ');
            const std::string spelling(spellings.substr(0, sp));
            for (char rk : {'a', 'v'}) {
                const std::string rootkey = grammar + "|" + rk + "||" + spelling;
                const std::string own = grammar + "|" + rk + "|" + route + "|" + spelling;
                // Checked against the full data rather than out, so a route key dropped above for
                // matching the root still counts as the route's own answer. Only a true absence
                // gets "!", which both _vexamoor_get and __vexamoor_meta treat as no answer.
                if (data.count(rootkey) && !data.count(own)) out[own] = "!";
            }
            if (sp == std::string_view::npos) break;
            spellings.remove_prefix(sp + 1);
        }
    }
    return out;
}

// Only the first occurrence is replaced; each placeholder appears once in kPosixCompleter.
std::string replace(std::string s, std::string_view what, std::string_view with) {
    const size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

std::string posix_script(const std::map<std::string, std::string>& full, bool zsh) {
    // Each entry of the compacted map becomes one single-quoted key and value pair of
    // _vexamoor_data.
    const auto data = compact_for_script(full);
    std::string out;
    out.reserve(data.size() * 64 + 8192);
    // #compdef lets zsh autoload the file from fpath as the vexamoor completer.
    if (zsh) out += "#compdef vexamoor\n";
    out += "# VexaMoor static completion. No credential or network access.\n";
    out += "typeset -gA _vexamoor_data\n_vexamoor_data=(\n";
    for (const auto& [k, v] : data) {
        out += "  ";
        out += sq(k);
        out += ' ';
        out += sq(v);
        out += '\n';
    }
    out += ")\n\n";
    std::string body(kPosixCompleter);
    body = replace(body, "__WORDS__", zsh ? kZshWords : kBashWords);
    // zsh does not split unquoted parameters by default, so ${=vm_delta} forces the delta to split
    // into its edits.
    body = replace(body, "__SPLIT_DELTA__", zsh ? "${=vm_delta}" : "$vm_delta");
    // After "--", zsh offers files; bash's ':' adds nothing and leaves it to -o default.
    body = replace(body, "__LITERAL__", zsh ? "      _files" : "      :");
    body = replace(body, "__OFFER__", zsh ? kZshOffer : kBashOffer);
    out += body;
    // When zsh loads the file as an autoloaded function, the completion runs at once; when the
    // file is sourced, it registers with compdef.
    if (zsh) {
        out += "\nif [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n  _vexamoor_complete \"$@\"\nelse\n"
               "  compdef _vexamoor_complete vexamoor\nfi\n";
    } else {
        out += "\ncomplete -o default -F _vexamoor_complete vexamoor\n";
    }
    return out;
}

constexpr std::string_view kFishCompleter = R"FISH(function __vexamoor_meta
    set -l vm_value (__vexamoor_data $argv)
    if test (count $vm_value) -eq 0; and contains -- $argv[1] a v; and test -n "$argv[2]"
        set vm_value (__vexamoor_data $argv[1] '' $argv[3] $argv[4])
    end
    if test "$argv[1]" = f; and string match -q -- '^*' "$vm_value"
        set -l vm_list (string split ' ' -- (__vexamoor_data f '' '' $argv[4]))
        for vm_tok in (string split ' ' -- (string sub -s 2 -- "$vm_value"))
            switch $vm_tok
                case '+*'
                    set -a vm_list (string sub -s 2 -- $vm_tok)
                case '=*'
                    set -l vm_at (contains -i -- (string sub -s 2 -- $vm_tok) $vm_list)
                    and set -e vm_list[$vm_at]
            end
        end
        set vm_value (string join ' ' -- $vm_list)
    end
    if test (count $vm_value) -gt 0; and test "$vm_value" != "!"
        printf '%s\n' $vm_value
    end
end

function __vexamoor_complete
    set -l vm_words (commandline -opc)
    set -e vm_words[1]
    set -l vm_cur (commandline -ct)
    set -l vm_grammar $VEXAMOOR_GRAMMAR
    if test -z "$vm_grammar"
        set vm_grammar legacy
    end
    set -l vm_route ''
    set -l vm_expect ''
    set -l vm_mode legacy
    set -l vm_split
    set -l vm_flag ''
    set -l vm_next ''
    set -l vm_takes ''
    for vm_pass in 1 2
        set vm_route ''
        set vm_expect ''
        set vm_mode legacy
        if test $vm_pass = 2
            set vm_mode $vm_grammar
            if not contains -- "$vm_mode" legacy canonical
                return 0
            end
        end
        for vm_word in $vm_words
            if test -n "$vm_expect"
                if test $vm_pass = 1 -a "$vm_expect" = --grammar
                    set vm_grammar $vm_word
                end
                set vm_expect ''
            else if test "$vm_word" = --
                __fish_complete_path "$vm_cur"
                return 0
            else if string match -q -- '-*' "$vm_word"
                set vm_split (string split -m 1 = -- "$vm_word")
                set vm_flag $vm_split[1]
                if test (count $vm_split) -gt 1
                    if test $vm_pass = 1 -a "$vm_flag" = --grammar
                        set vm_grammar $vm_split[2]
                    end
                else
                    set vm_takes (__vexamoor_meta a "$vm_route" "$vm_flag" $vm_mode)
                    if test -n "$vm_takes"
                        set vm_expect $vm_flag
                    end
                end
            else
                set vm_next (__vexamoor_meta t "$vm_route" "$vm_word" $vm_mode)
                if test -n "$vm_next"
                    set vm_route $vm_next
                end
            end
        end
    end
    set -l vm_prefix ''
    set -l vm_equals
    if test -n "$vm_expect"
        if test "$vm_cur" = "="
            set vm_cur ''
        end
    else if string match -q -r -- '^--[^=]+=' "$vm_cur"
        set vm_equals (string split -m 1 = -- "$vm_cur")
        set vm_expect $vm_equals[1]
        set vm_prefix "$vm_expect="
        set vm_cur $vm_equals[2]
    else if string match -q -r -- '^-[^-]' "$vm_cur"
        set -l vm_short (string sub -l 2 -- "$vm_cur")
        set vm_takes (__vexamoor_meta a "$vm_route" "$vm_short" $vm_mode)
        if test -n "$vm_takes"
            set vm_expect $vm_short
            set vm_prefix $vm_short
            set vm_cur (string sub -s 3 -- "$vm_cur")
        end
    end
    set -l vm_candidates ''
    if test -n "$vm_expect"
        set vm_candidates (__vexamoor_meta v "$vm_route" "$vm_expect" $vm_mode)
    else if string match -q -- '-*' "$vm_cur"
        set vm_candidates (__vexamoor_meta f "$vm_route" '' $vm_mode)
    else
        set vm_candidates (__vexamoor_meta c "$vm_route" '' $vm_mode)
    end
    set -l vm_choices (string split ' ' -- "$vm_candidates")
    set -l vm_any 0
    for vm_choice in $vm_choices
        if test -n "$vm_choice"
            printf '%s%s\n' "$vm_prefix" "$vm_choice"
            set vm_any 1
        end
    end
    if test $vm_any = 0
        for vm_file in (__fish_complete_path "$vm_cur")
            printf '%s%s\n' "$vm_prefix" "$vm_file"
        end
    end
end

complete -c vexamoor -f -a '(__vexamoor_complete)'
)FISH";

std::string fish_script(const std::map<std::string, std::string>& full) {
    const auto data = compact_for_script(full);
    std::string out;
    out.reserve(data.size() * 80 + 8192);
    out += "# VexaMoor static Fish completion. No credential or network access.\n";
    // fish has no associative arrays, so the data becomes one switch over the same
    // grammar|kind|route|word key, rebuilt from the arguments given in the order kind, route,
    // word, grammar.
    out += "function __vexamoor_data\n  switch \"$argv[4]|$argv[1]|$argv[2]|$argv[3]\"\n";
    for (const auto& [k, v] : data) {
        out += "    case ";
        out += sq(k);
        out += "\n      printf '%s\\n' ";
        out += sq(v);
        out += '\n';
    }
    out += "  end\nend\n\n";
    out += kFishCompleter;
    return out;
}

}  // namespace

std::map<std::string, std::string> completion_data() {
    std::map<std::string, std::string> data;
    // Both grammars fill one map; std::map keeps the keys sorted, so the generated scripts list
    // the data in the same order on every run.
    for (auto [name, grammar] : {std::pair{"legacy", Grammar::kLegacy}, std::pair{"canonical", Grammar::kCanonical}}) {
        Walker w{name, data};
        std::vector<const Node*> path{&root_command(grammar)};
        w.walk(path, "");
    }
    return data;
}

errs::Result<std::string> completion_script(std::string_view shell) {
    // Any other shell name is refused before the trees are walked.
    if (shell != "bash" && shell != "zsh" && shell != "fish") {
        return clierr::NewPublic(clierr::kInvalidArgument, "unsupported shell; use bash, zsh or fish");
    }
    const auto data = completion_data();
    // bash and zsh share the POSIX template and differ only in the substituted parts.
    if (shell == "fish") return fish_script(data);
    return posix_script(data, shell == "zsh");
}

}  // namespace vexamoor::command
