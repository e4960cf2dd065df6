"""Helpers shared by the test modules; no test module imports another.

- `equality`: `strict`, the one strict comparison of documents (True is not 1,
  1 is not 1.0, -0.0 is not 0.0, a dict subclass is not a dict), `json_form`
  (documents as JSON sees them, whatever their classes) and `containers_in`.
- `outcomes`: `outcome`, what a call returns or raises, in a comparable form.
- `patches`: whether a made patch is right (`sound`, `check_sound`) and when
  jsonpatch's own output order is fixed.
- `installed`: brevander against the *installed* jsonpatch: the version marks
  (`positional_only`, `matched_runs_only`, ...), `agrees_with_installed`,
  `rfc_jsonpatch`, `record_native_calls`.
- `reference_apply`: jsonpatch's own *apply* as the reference of the native
  apply (`native_apply` against `reference_apply`).
- `hash_seeds`: one script run under several hash seeds, its output compared.
- `engines`: the `engine` and `diff_engine` fixtures (native and declining core).
- `cli`: running the installed command, and the `files` fixture.
- `shared_data`: where the data shared beside the checkout lies.
- `strategies*`: the hypothesis strategies (documents, API patches, hostile
  inputs, long lists, moved lists, documents the native diff declines).
"""
