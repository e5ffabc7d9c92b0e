"""The Function declaration extractor of the Workspace model.

Reads one request from standard input (protocol 2: the contract version and
the text of every Function's function.py), finds each source's one
vexamoor.function(...) declaration and its handlers in the syntax tree, and
writes one compact JSON line with a declaration or findings per source.
Workspace code is parsed, never imported or run; the program touches no file,
network, clock, environment variable or random source. Only a request that
breaks the protocol ends with a failure status (2).
"""

import ast
import json
import platform
import re
import sys

PROTOCOL = 2

SDK_MODULE = "vexamoor"
SDK_FACTORY = "function"

ACCEPTED_KEYWORDS = (
    "name",
    "access",
    "run_as",
    "auth",
    "description",
    "mcp",
    "schedule",
    "timeout",
    "credentials",
    "concurrency_limit",
)
LITERAL_STRING_KEYWORDS = ("id", "name", "access", "auth", "run_as", "description", "schedule")
ACCESS_VALUES = ("private", "api_key", "public")
ACCESS_ALIASES = {"private": "private", "key": "api_key", "anonymous": "public"}
AUTHORITY_VALUES = ("caller", "assigned")
MAX_NAME = 200
MAX_DESCRIPTION = 2000
MAX_CREDENTIALS = 64
CREDENTIAL_ALIAS = re.compile(r"[A-Za-z][A-Za-z0-9_.-]{0,127}")
TIMEOUT_PATTERN = re.compile(r"^(\d+)\s*([smhd]?)$")
TIMEOUT_FACTORS = {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}
MIN_TIMEOUT = 60
MAX_TIMEOUT = 86400
MAX_SCHEDULE = 100
SCHEDULE_ALIASES = ("@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly")
SCHEDULE_TIMEZONE = "UTC"
DEFAULT_CONCURRENCY = 4
IDENTITY = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")

MONTH_NAMES = {
    name: number
    for number, name in enumerate(
        ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"), start=1
    )
}
WEEKDAY_NAMES = {name: number for number, name in enumerate(("SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"))}
CRON_FIELDS = (
    (0, 59, {}),
    (0, 23, {}),
    (1, 31, {}),
    (1, 12, MONTH_NAMES),
    (0, 7, WEEKDAY_NAMES),
)

DELIBERATE_DECORATORS = ("action", "sync")
HTTP_METHOD_DECORATORS = ("get", "post", "put", "patch", "delete", "head", "options")
HTTP_METADATA_KEYWORDS = ("operation_id", "summary", "description")
NON_OBJECT_BARE_REFERENCE_NAMES = frozenset(
    (
        "str",
        "int",
        "float",
        "bool",
        "None",
        "bytes",
        "complex",
        "object",
        "Decimal",
        "UUID",
        "Path",
        "PurePath",
        "datetime",
        "date",
        "time",
        "timedelta",
        "IPv4Address",
        "IPv4Interface",
        "IPv4Network",
        "IPv6Address",
        "IPv6Interface",
        "IPv6Network",
        "frozenset",
        "Any",
    )
)
ENUM_BASE_NAMES = frozenset(("Enum", "IntEnum", "StrEnum", "Flag", "IntFlag", "ReprEnum"))
MCP_BODY_KINDS = ("object", "unknown")
SCALAR_NAMES = {"str": "string", "int": "integer", "float": "number", "bool": "boolean"}

# Nodes whose insides bind no module-level name for the declaration scan.
UNSCANNED = (ast.Lambda, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)


class ProtocolViolation(Exception):
    pass


def finding(code, message, line):
    return {"code": code, "message": message, "line": line}


# --- finding the declaration ----------------------------------------------------


def is_declaration_call(node, module_names, factory_names):
    if not isinstance(node, ast.Call):
        return False
    callee = node.func
    if isinstance(callee, ast.Name):
        return callee.id in factory_names
    return (
        isinstance(callee, ast.Attribute)
        and callee.attr == SDK_FACTORY
        and isinstance(callee.value, ast.Name)
        and callee.value.id in module_names
    )


def import_bound_name(alias):
    return alias.asname or alias.name.split(".")[0]


def statement_bindings(statement):
    """Names a statement may bind in module scope, and whether it holds a * import."""
    names = set()
    star = False
    stack = [statement]
    while stack:
        node = stack.pop()
        if isinstance(node, UNSCANNED):
            continue
        if isinstance(node, ast.Import):
            names.update(import_bound_name(alias) for alias in node.names)
            continue
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.name == "*":
                    star = True
                else:
                    names.add(alias.asname or alias.name)
            continue
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
            for field, value in ast.iter_fields(node):
                if field == "body":
                    continue
                if isinstance(value, list):
                    stack.extend(item for item in value if isinstance(item, ast.AST))
                elif isinstance(value, ast.AST):
                    stack.append(value)
            continue
        if isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
            names.add(node.id)
        elif isinstance(node, ast.ExceptHandler) and node.name:
            names.add(node.name)
        elif isinstance(node, (ast.MatchAs, ast.MatchStar)) and node.name:
            names.add(node.name)
        elif isinstance(node, ast.MatchMapping) and node.rest:
            names.add(node.rest)
        stack.extend(ast.iter_child_nodes(node))
    return names, star


def find_declarations(module, findings):
    declarations = []
    module_names = set()
    factory_names = set()
    for statement in module.body:
        if isinstance(statement, ast.Assign) and is_declaration_call(statement.value, module_names, factory_names):
            declarations.append(statement)
        elif isinstance(statement, ast.AnnAssign) and is_declaration_call(
            statement.value, module_names, factory_names
        ):
            findings.append(
                finding(
                    "declaration_invalid",
                    "the vexamoor.function(...) declaration must be a plain assignment without an annotation",
                    statement.lineno,
                )
            )

        if isinstance(statement, ast.Import):
            for alias in statement.names:
                bound = import_bound_name(alias)
                module_names.discard(bound)
                factory_names.discard(bound)
                if alias.name == SDK_MODULE:
                    module_names.add(bound)
        elif isinstance(statement, ast.ImportFrom):
            for alias in statement.names:
                if alias.name == "*":
                    module_names.clear()
                    factory_names.clear()
                    continue
                bound = alias.asname or alias.name
                module_names.discard(bound)
                factory_names.discard(bound)
                if statement.level == 0 and statement.module == SDK_MODULE and alias.name == SDK_FACTORY:
                    factory_names.add(bound)
        else:
            names, star = statement_bindings(statement)
            if star:
                module_names.clear()
                factory_names.clear()
            module_names.difference_update(names)
            factory_names.difference_update(names)
    return declarations


# --- the declaration call's keywords ----------------------------------------------


def validate_cron_expression(expression):
    """The first fault of a five-field cron expression, or None."""
    fields = expression.split()
    if len(fields) != 5:
        return "cron expression must have exactly five fields"
    for field, (minimum, maximum, names) in zip(fields, CRON_FIELDS):
        for atom in field.split(","):
            if atom == "":
                return "cron field lists cannot contain empty values"
            base = atom
            if "/" in atom:
                base, step = atom.split("/", 1)
                if not re.fullmatch(r"[0-9]+", step) or int(step) <= 0:
                    return f"invalid cron step: {atom!r}"
            if base == "*":
                continue
            if "-" in base:
                raw_values = base.split("-", 1)
            else:
                raw_values = [base]
            values = []
            for raw in raw_values:
                if raw.upper() in names:
                    value = names[raw.upper()]
                else:
                    try:
                        value = int(raw)
                    except ValueError:
                        return f"invalid cron value: {raw!r}"
                    if value < minimum or value > maximum:
                        return f"cron value {value} is outside allowed range {minimum}-{maximum}"
                values.append(value)
            if len(values) == 2 and values[0] > values[1]:
                return f"cron range start must be <= end: {atom!r}"
    return None


def timeout_seconds(value):
    """(seconds, None) or (None, error text) for a declared timeout."""
    if isinstance(value, int):
        seconds = value
    else:
        match = TIMEOUT_PATTERN.match(value.strip().lower())
        if not match:
            return None, "expected seconds or a duration with s, m, h, or d"
        seconds = int(match.group(1)) * TIMEOUT_FACTORS[match.group(2)]
    if seconds < MIN_TIMEOUT or seconds > MAX_TIMEOUT:
        return None, f"outside the allowed range {MIN_TIMEOUT}-{MAX_TIMEOUT} seconds"
    return seconds, None


def extract_declaration_call(call, contract_version, default_name, findings):
    """Checks and normalises the declaration call's keywords."""
    line = call.lineno

    def invalid(message, code="declaration_invalid"):
        findings.append(finding(code, message, line))

    accepted = ACCEPTED_KEYWORDS + (("id",) if contract_version == 2 else ())
    if call.args:
        invalid("vexamoor.function(...) takes keyword arguments only")
    values = {}
    seen = set()
    for keyword in call.keywords:
        if keyword.arg is None:
            invalid("vexamoor.function(...) does not accept **kwargs expansion")
            continue
        if keyword.arg not in accepted:
            invalid(f'unknown vexamoor.function(...) keyword "{keyword.arg}"')
            continue
        if keyword.arg in seen:
            invalid(f'duplicate vexamoor.function(...) keyword "{keyword.arg}"')
            continue
        seen.add(keyword.arg)
        try:
            values[keyword.arg] = ast.literal_eval(keyword.value)
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            expected = "literal string" if keyword.arg in LITERAL_STRING_KEYWORDS else "literal value"
            invalid(f'vexamoor.function(...) keyword "{keyword.arg}" must be a {expected}')

    name = values.get("name")
    if name is None:
        name = default_name
    elif not isinstance(name, str) or not name.strip() or len(name.strip()) > MAX_NAME:
        invalid(f"declared Function name must be a non-blank string of at most {MAX_NAME} characters")
    else:
        name = name.strip()

    identity = ""
    if contract_version == 2:
        declared = values.get("id")
        if declared is None:
            invalid("vexamoor.function(...) is missing required id", "identity_missing")
        elif not isinstance(declared, str) or not IDENTITY.fullmatch(declared):
            invalid("Function id must be a canonical lowercase hyphenated UUID", "identity_invalid")
        else:
            identity = declared

    if values.get("access") is not None and values.get("auth") is not None:
        invalid("access and auth cannot both be declared")
    raw_access = values["access"] if "access" in values else values.get("auth")
    if raw_access is None:
        access = "private"
    elif not isinstance(raw_access, str):
        access = "private"
        invalid("access/auth must be a literal string or null")
    else:
        access = ACCESS_ALIASES.get(raw_access, raw_access)
        if access not in ACCESS_VALUES:
            invalid(f'declared access "{raw_access}" is not one of private, api_key, public, key, anonymous')

    run_as = values.get("run_as")
    if run_as is None:
        run_as = "caller" if access == "private" else "assigned"
    elif run_as not in AUTHORITY_VALUES:
        invalid(f'declared run_as "{run_as}" is not one of caller, assigned')
    if access in ("api_key", "public") and run_as == "caller":
        invalid(
            f'access "{access}" cannot use caller authority (run_as "caller"); '
            'public or API-key Functions must declare run_as "assigned"'
        )

    description = values.get("description")
    if description is not None:
        if not isinstance(description, str):
            invalid("description must be a literal string")
        elif len(description) > MAX_DESCRIPTION:
            invalid(f"description exceeds {MAX_DESCRIPTION} characters")

    mcp = values.get("mcp", False)
    if not isinstance(mcp, bool):
        invalid("mcp must be a literal boolean")
    elif mcp and access != "private":
        invalid("mcp=True requires access private")
    mcp_exposed = mcp if isinstance(mcp, bool) else False

    concurrency = values.get("concurrency_limit", DEFAULT_CONCURRENCY)
    if isinstance(concurrency, bool) or not isinstance(concurrency, int) or not 1 <= concurrency <= 100:
        invalid("concurrency_limit must be an integer from 1 to 100")

    timeout = values.get("timeout")
    seconds = None
    if timeout is not None:
        if isinstance(timeout, bool) or not isinstance(timeout, (int, str)):
            invalid("timeout must be literal seconds or a duration string")
        else:
            seconds, error = timeout_seconds(timeout)
            if error is not None:
                invalid(f"timeout: {error}")

    raw_schedule = values.get("schedule")
    schedule = None
    if raw_schedule is not None:
        if not isinstance(raw_schedule, str) or not raw_schedule.strip():
            invalid("schedule must be a non-empty literal string")
        else:
            expression = raw_schedule.strip()
            error = None
            if len(expression) > MAX_SCHEDULE:
                error = f"schedule exceeds {MAX_SCHEDULE} characters"
            elif expression.startswith("@"):
                expression = expression.lower()
                if expression not in SCHEDULE_ALIASES:
                    error = "schedule uses an unsupported alias"
            else:
                cron_error = validate_cron_expression(expression)
                if cron_error is not None:
                    error = f"schedule: {cron_error}"
            if error is not None:
                invalid(error)
            else:
                schedule = {"expression": expression, "timezone": SCHEDULE_TIMEZONE, "is_enabled": True}

    credentials = values.get("credentials")
    if credentials is None:
        credentials = []
    elif not isinstance(credentials, list) or not all(isinstance(alias, str) for alias in credentials):
        invalid("credentials must be a literal list of strings")
    elif len(credentials) > MAX_CREDENTIALS:
        invalid(f"credentials may contain at most {MAX_CREDENTIALS} aliases")
    elif len(set(credentials)) != len(credentials) or not all(
        CREDENTIAL_ALIAS.fullmatch(alias) for alias in credentials
    ):
        invalid("credential aliases must be valid and unique")

    return {
        "id": identity,
        "name": name,
        "description": description,
        "access": access,
        "run_as": run_as,
        "mcp_exposed": mcp_exposed,
        "concurrency_limit": concurrency,
        "timeout_seconds": seconds,
        "schedule": schedule,
        "credentials": credentials,
        "handlers": [],
    }


# --- handlers and type references -------------------------------------------------


def type_ref(kind, node, items=None, value=None, options=None):
    return {"kind": kind, "source": ast.unparse(node), "items": items, "value": value, "options": options}


def union_operands(node):
    operands = []
    stack = [node]
    while stack:
        current = stack.pop()
        if isinstance(current, ast.BinOp) and isinstance(current.op, ast.BitOr):
            stack.append(current.right)
            stack.append(current.left)
        else:
            operands.append(current)
    return operands


def map_annotation(node):
    if isinstance(node, ast.Name):
        return type_ref(SCALAR_NAMES.get(node.id, "unknown"), node)
    if isinstance(node, ast.Constant):
        return type_ref("null" if node.value is None else "unknown", node)
    if isinstance(node, ast.Subscript) and isinstance(node.value, ast.Name):
        if node.value.id == "list":
            return type_ref("array", node, items=map_annotation(node.slice))
        if node.value.id == "dict" and isinstance(node.slice, ast.Tuple) and len(node.slice.elts) == 2:
            key, value = node.slice.elts
            if isinstance(key, ast.Name) and key.id == "str":
                return type_ref("object", node, value=map_annotation(value))
        return type_ref("unknown", node)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
        return type_ref("union", node, options=[map_annotation(operand) for operand in union_operands(node)])
    return type_ref("unknown", node)


def extract_handler_signature(node, kind, findings):
    """(passed, parameters, result) of one handler function for one decorator."""
    count = len(findings)
    line = node.lineno
    args = node.args
    deliberate = kind in DELIBERATE_DECORATORS

    def unsupported(message, at=line):
        findings.append(finding("handler_signature_unsupported", message, at))

    if args.posonlyargs:
        allowed = (
            "zero or one positional-or-keyword parameter"
            if deliberate
            else "positional-or-keyword or keyword-only parameters"
        )
        unsupported(f'handler "{node.name}" uses positional-only parameters; handler parameters must be {allowed}')
    if args.vararg or args.kwarg:
        unsupported(f'handler "{node.name}" uses *args or **kwargs; handler parameters must be explicit and typed')
    if deliberate:
        if len(args.args) > 1:
            unsupported(
                f'handler "{node.name}" declares {len(args.args)} positional parameters; '
                "@fn.action and @fn.sync receive at most one positional input object"
            )
        if args.kwonlyargs:
            names = ", ".join(f'"{arg.arg}"' for arg in args.kwonlyargs)
            unsupported(
                f'handler "{node.name}" declares keyword-only parameters {names}; '
                "@fn.action and @fn.sync receive no keyword arguments"
            )
    shape_ok = len(findings) == count

    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    with_defaults = list(zip(positional, defaults))[len(args.posonlyargs) :]
    with_defaults += list(zip(args.kwonlyargs, args.kw_defaults))

    parameters = []
    for arg, default in with_defaults:
        if arg.annotation is None:
            findings.append(
                finding(
                    "handler_unannotated",
                    f'handler "{node.name}" parameter "{arg.arg}" has no type annotation',
                    arg.lineno,
                )
            )
            continue
        parameter_type = map_annotation(arg.annotation)
        if deliberate and shape_ok:
            if default is not None:
                unsupported(
                    f'handler "{node.name}" gives its input parameter "{arg.arg}" a default value; '
                    "@fn.action and @fn.sync handlers must declare either no parameter or one required input object",
                    arg.lineno,
                )
            elif parameter_type["kind"] != "object":
                unsupported(
                    f'handler "{node.name}" input parameter "{arg.arg}" must be annotated as dict[str, T]; '
                    "the run wire delivers one complete JSON object, never a scalar or arguments by name",
                    arg.lineno,
                )
        parameters.append({"name": arg.arg, "required": default is None, "type": parameter_type})

    result = None
    if node.returns is None:
        findings.append(finding("handler_unannotated", f'handler "{node.name}" has no return type annotation', line))
    else:
        result = map_annotation(node.returns)
    return len(findings) == count, parameters, result


def last_name(node):
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        return node.attr
    return None


def module_enum_classes(module):
    names = set()
    for statement in module.body:
        if isinstance(statement, ast.ClassDef) and any(last_name(base) in ENUM_BASE_NAMES for base in statement.bases):
            names.add(statement.name)
    return names


def effective_body_kind(annotation, enum_classes):
    node = annotation
    while True:
        if (
            isinstance(node, ast.Subscript)
            and last_name(node.value) == "Annotated"
            and isinstance(node.value, (ast.Name, ast.Attribute))
            and isinstance(node.slice, ast.Tuple)
            and node.slice.elts
        ):
            node = node.slice.elts[0]
            continue
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            try:
                node = ast.parse(node.value, mode="eval").body
            except (SyntaxError, ValueError, MemoryError, RecursionError):
                break
            continue
        break
    if isinstance(node, (ast.Name, ast.Attribute)) and last_name(node) in NON_OBJECT_BARE_REFERENCE_NAMES:
        return None
    if isinstance(node, ast.Name) and node.id in enum_classes:
        return None
    kind = map_annotation(node)["kind"]
    if isinstance(node, ast.Subscript) or (isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr)):
        return kind if kind == "object" else None
    return kind


def mcp_rule(node, http_method, enum_classes, findings):
    """Whether an HTTP handler of an MCP-exposed Function keeps to the MCP shape."""
    if http_method != "post":
        findings.append(
            finding(
                "mcp_method_unsupported",
                f'handler "{node.name}" declares HTTP method "{http_method}"; '
                "mcp=True Functions may expose only POST HTTP operations",
                node.lineno,
            )
        )
        return False
    arguments = node.args.args + node.args.kwonlyargs
    if len(arguments) != 1 or effective_body_kind(arguments[0].annotation, enum_classes) not in MCP_BODY_KINDS:
        findings.append(
            finding(
                "mcp_method_unsupported",
                f'handler "{node.name}" is a POST operation on an mcp=True function but does not declare '
                "exactly one body model parameter; mcp=True Functions require a single input object per POST operation",
                node.lineno,
            )
        )
        return False
    return True


def http_route(decorator):
    """The literal route path of an HTTP decorator call, or None when the call breaks the rules."""
    if len(decorator.args) != 1:
        return None
    path = decorator.args[0]
    if not isinstance(path, ast.Constant) or not isinstance(path.value, str) or path.value == "":
        return None
    seen = set()
    for keyword in decorator.keywords:
        if keyword.arg is None or keyword.arg not in HTTP_METADATA_KEYWORDS or keyword.arg in seen:
            return None
        seen.add(keyword.arg)
        if not isinstance(keyword.value, ast.Constant) or not isinstance(keyword.value.value, str):
            return None
    return path.value


def extract_handlers(module, declaration_name, mcp_exposed, findings):
    enum_classes = module_enum_classes(module) if mcp_exposed else set()
    handlers = []
    for node in module.body:
        if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        for decorator in node.decorator_list:
            called = isinstance(decorator, ast.Call)
            target = decorator.func if called else decorator
            if not (
                isinstance(target, ast.Attribute)
                and isinstance(target.value, ast.Name)
                and target.value.id == declaration_name
            ):
                continue
            attribute = target.attr
            http_method = None
            http_path = None
            if attribute in DELIBERATE_DECORATORS:
                if called:
                    findings.append(
                        finding(
                            "decorator_invalid",
                            f'decorator "@{declaration_name}.{attribute}" must be used without call parentheses',
                            decorator.lineno,
                        )
                    )
                    continue
                kind = attribute
            elif attribute in HTTP_METHOD_DECORATORS:
                kind = "http"
                http_method = attribute
                if called:
                    http_path = http_route(decorator)
                    if http_path is None:
                        findings.append(
                            finding(
                                "decorator_invalid",
                                f'decorator "@{declaration_name}.{attribute}(...)" takes exactly one literal, '
                                "non-empty route path string and only literal string operation_id, summary, "
                                "or description metadata",
                                decorator.lineno,
                            )
                        )
                        continue
            else:
                findings.append(
                    finding(
                        "decorator_unsupported",
                        f'decorator "@{declaration_name}.{attribute}" is not part of the declaration contract '
                        "(supported: action, sync, and the HTTP method decorators get, post, put, patch, "
                        "delete, head, options)",
                        decorator.lineno,
                    )
                )
                continue
            passed, parameters, result = extract_handler_signature(node, kind, findings)
            if not passed:
                continue
            if kind == "http" and mcp_exposed and not mcp_rule(node, http_method, enum_classes, findings):
                continue
            handlers.append(
                {
                    "kind": kind,
                    "name": node.name,
                    "http_method": http_method,
                    "http_path": http_path,
                    "parameters": parameters,
                    "result": result,
                }
            )
    return handlers


# --- one source -------------------------------------------------------------------


def line_starts(data):
    """Byte offset of the start of every line; lines end at \\n, \\r\\n or \\r."""
    starts = [0]
    starts.extend(match.end() for match in re.finditer(rb"\r\n|\r|\n", data))
    return starts


def open_paren_offset(text, call):
    """The byte offset just after the ( of the declaration call."""
    data = text.encode("utf-8")
    starts = line_starts(data)
    position = starts[call.func.end_lineno - 1] + call.func.end_col_offset
    end = starts[call.end_lineno - 1] + call.end_col_offset
    while position < end:
        byte = data[position]
        if byte == ord("("):
            return position + 1
        if byte == ord("#"):
            while position < end and data[position] not in b"\r\n":
                position += 1
            continue
        position += 1
    raise RuntimeError("declaration call without an opening parenthesis")


def extract_source(text, contract_version, default_name):
    """(declaration, findings, opening-parenthesis offset) of one source."""
    try:
        module = ast.parse(text)
    except SyntaxError as error:
        return None, [finding("source_syntax", "source does not parse as Python", error.lineno)], None
    except (ValueError, UnicodeError, MemoryError, RecursionError):
        return None, [finding("source_syntax", "source does not parse as Python", None)], None
    try:
        return extract_module(module, text, contract_version, default_name)
    except RecursionError:
        # Nesting the parser accepted but that is too deep to walk: the same
        # finding as nesting the parser itself refuses.
        return None, [finding("source_syntax", "source does not parse as Python", None)], None


def extract_module(module, text, contract_version, default_name):
    findings = []
    declarations = find_declarations(module, findings)
    if not declarations:
        if not findings:
            findings.append(
                finding("declaration_missing", "no top-level vexamoor.function(...) declaration was found", None)
            )
        return None, findings, None
    if len(declarations) > 1:
        findings.append(
            finding(
                "declaration_duplicate",
                f"found {len(declarations)} top-level vexamoor.function(...) declarations; "
                "exactly one is allowed per Function entrypoint",
                declarations[1].lineno,
            )
        )
        return None, findings, None
    statement = declarations[0]
    if len(statement.targets) != 1 or not isinstance(statement.targets[0], ast.Name):
        findings.append(
            finding(
                "declaration_invalid",
                "the vexamoor.function(...) declaration must assign exactly one plain name",
                statement.lineno,
            )
        )
        return None, findings, None

    call = statement.value
    declaration = extract_declaration_call(call, contract_version, default_name, findings)
    declaration["handlers"] = extract_handlers(
        module, statement.targets[0].id, declaration["mcp_exposed"], findings
    )
    if findings:
        return None, findings, None
    return declaration, [], open_paren_offset(text, call)


# --- the protocol -----------------------------------------------------------------


def read_request():
    try:
        request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        raise ProtocolViolation(f"invalid request JSON: {error}")
    if not isinstance(request, dict) or type(request.get("protocol")) is not int or request["protocol"] != PROTOCOL:
        raise ProtocolViolation("unsupported or missing protocol version")
    contract_version = request.get("contract_version")
    if type(contract_version) is not int or contract_version not in (1, 2):
        raise ProtocolViolation("contract_version must be 1 or 2")
    sources = request.get("sources")
    if not isinstance(sources, list):
        raise ProtocolViolation("sources must be a list")
    for source in sources:
        if not isinstance(source, dict) or not isinstance(source.get("id"), str) or not isinstance(
            source.get("source"), str
        ):
            raise ProtocolViolation("each source needs string id and source")
    return contract_version, sources


def main():
    try:
        contract_version, sources = read_request()
    except ProtocolViolation as violation:
        sys.stderr.write(f"extractor protocol violation: {violation}\n")
        return 2
    results = []
    for source in sources:
        declaration, findings, offset = extract_source(source["source"], contract_version, source["id"])
        results.append(
            {
                "id": source["id"],
                "declaration": declaration,
                "declaration_open_paren_offset": offset,
                "findings": findings,
            }
        )
    response = {
        "protocol": PROTOCOL,
        "implementation": platform.python_implementation(),
        "python_version": platform.python_version(),
        "results": results,
    }
    sys.stdout.write(json.dumps(response, ensure_ascii=True, separators=(",", ":")) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
