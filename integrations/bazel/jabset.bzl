"""jabset for Bazel: a copy of an executable, inoculated and checked.

Bazel makes every action's outputs read-only and has no step after cc_binary, so jabset, which
edits a program in place, runs on a copy: jabset_binary copies the program it is given, makes the
copy writable, runs jabset and then jabcheck --quiet on it, and fails, leaving no output, when
either does not succeed. What it builds is a program that passes its own self-check.

In WORKSPACE, the lines that the package wrote for its prefix as it installed, in
<prefix>/share/jabset/bazel/WORKSPACE.lines; for the prefix /usr:

    local_repository(name = "jabset", path = "/usr/share/jabset/bazel")
    load("@jabset//:jabset.bzl", "jabset_tools")
    jabset_tools(name = "jabset_tools")

jabset_tools makes a repository of the build host's jabset and jabcheck: by default those of the
prefix these rules are installed under, or those in the folder path names. In a BUILD file:

    load("@jabset//:jabset.bzl", "jabset_binary")
    cc_binary(name = "myprog-linked", srcs = ["main.c"])
    jabset_binary(name = "myprog", src = ":myprog-linked")

The jabset and jabcheck attributes name other programs of the build host, as labels.
"""

def _tools_impl(repository_ctx):
    folder = repository_ctx.attr.path
    if not folder:
        # <prefix>/share/jabset/bazel/jabset.bzl: the programs are in <prefix>/bin.
        rules = repository_ctx.path(Label("//:jabset.bzl")).realpath
        folder = str(rules.dirname.dirname.dirname.dirname) + "/bin"
    for tool in ["jabset", "jabcheck"]:
        repository_ctx.symlink(folder + "/" + tool, tool)
    repository_ctx.file("WORKSPACE", "")
    repository_ctx.file("BUILD.bazel", 'exports_files(["jabset", "jabcheck"])\n')

jabset_tools = repository_rule(
    implementation = _tools_impl,
    attrs = {"path": attr.string(doc = "The folder of jabset and jabcheck; empty: <prefix>/bin")},
    local = True,
    doc = "A repository of the build host's jabset and jabcheck.",
)

def _binary_impl(ctx):
    program = ctx.actions.declare_file(ctx.label.name)
    ctx.actions.run_shell(
        inputs = [ctx.file.src],
        outputs = [program],
        tools = [ctx.executable.jabset, ctx.executable.jabcheck],
        # Quiet when the copy passes; else the commands' lines, and no output left. jabcheck runs
        # after jabset whatever it said, as its line says what to change.
        command = 'cp "$1" "$2" && chmod u+w "$2" && ' +
                  'said=$("$3" "$2" 2>&1; s=$?; "$4" --quiet "$2" 2>&1 && exit $s) || ' +
                  '{ status=$?; echo "$said" >&2; rm -f "$2"; exit $status; }',
        arguments = [
            ctx.file.src.path,
            program.path,
            ctx.executable.jabset.path,
            ctx.executable.jabcheck.path,
        ],
        mnemonic = "Jabset",
        progress_message = "Inoculating %s" % ctx.label,
    )
    return [DefaultInfo(files = depset([program]), executable = program)]

jabset_binary = rule(
    implementation = _binary_impl,
    executable = True,
    attrs = {
        "src": attr.label(mandatory = True, allow_single_file = True, doc = "The linked program"),
        "jabset": attr.label(
            default = "@jabset_tools//:jabset",
            executable = True,
            cfg = "exec",
            allow_single_file = True,
        ),
        "jabcheck": attr.label(
            default = "@jabset_tools//:jabcheck",
            executable = True,
            cfg = "exec",
            allow_single_file = True,
        ),
    },
    doc = "A copy of src, inoculated by jabset and checked by jabcheck.",
)
