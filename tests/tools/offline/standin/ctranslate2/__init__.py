"""Stand-in for the CTranslate2 package in tests.

It records every call as one JSON line in "calls.jsonl" in the working folder and
"translates" each chunk by decoding its pieces and wrapping the text in brackets, or
by the text's entry in "standin.json" (English text to its translation) when the
working folder has that file. Like the real translator it puts the target prefix in
front of each hypothesis.
"""
import json
import os

import sentencepiece

_LOG = "calls.jsonl"


def _record(entry):
    with open(_LOG, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class TranslationResult:
    def __init__(self, tokens):
        self.hypotheses = [tokens]


class Translator:
    def __init__(self, model_path, **options):
        _record({"init": dict(model_path=model_path, **options)})
        if not os.path.isdir(model_path):
            raise RuntimeError("no model folder: " + model_path)
        self._tokenizer = sentencepiece.SentencePieceProcessor(model_file="sentencepiece.model")
        self._table = {}
        if os.path.exists("standin.json"):
            with open("standin.json", encoding="utf-8") as f:
                self._table = json.load(f)

    def translate_batch(self, batch, **options):
        _record({"translate_batch": dict(chunk_pieces=[len(chunk) for chunk in batch], **options)})
        prefixes = options.get("target_prefix") or [[] for _ in batch]
        results = []
        for chunk, prefix in zip(batch, prefixes):
            text = self._tokenizer.decode(chunk).strip()
            out = self._table.get(text, "[" + text + "]")
            results.append(TranslationResult(list(prefix) + self._tokenizer.encode(out, out_type=str)))
        return results
