"""The embedded translator script, run as the program runs it: Debian's Python in a
virtual environment (system site packages, so the real sentencepiece), isolated with
-I, a tiny model trained here and the stand-in CTranslate2 of tests/tools/offline.

    translator_script_test.py SCRIPT TOOLS_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT_PATH, TOOLS_DIR = sys.argv[1], sys.argv[2]
sys.path.insert(0, TOOLS_DIR)
import make_tiny_model  # noqa: E402

TABLE = {"station": "车站在这里", "prefix kept": "__zh__保留"}


class TranslatorScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tavrik-translator-")
        runtime = os.path.join(cls.root, "runtime")
        subprocess.run(
            ["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip", runtime], check=True
        )
        cls.python = os.path.join(runtime, "bin", "python")
        site = subprocess.run(
            [cls.python, "-I", "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
            check=True, capture_output=True, text=True,
        ).stdout.strip()
        shutil.copytree(os.path.join(TOOLS_DIR, "standin", "ctranslate2"), os.path.join(site, "ctranslate2"))
        with open(SCRIPT_PATH, encoding="utf-8") as f:
            cls.script = f.read()
        cls.with_prefix = os.path.join(cls.root, "with-prefix")
        make_tiny_model.make(cls.with_prefix, prefix="__zh__", table=TABLE)
        cls.without_prefix = os.path.join(cls.root, "without-prefix")
        make_tiny_model.make(cls.without_prefix, table=TABLE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def translate(self, text, folder=None):
        folder = folder or self.with_prefix
        log = os.path.join(folder, "calls.jsonl")
        if os.path.exists(log):
            os.remove(log)
        run = subprocess.run(
            [self.python, "-I", "-B", "-X", "utf8", "-c", self.script],
            cwd=folder, input=text.encode("utf-8"), capture_output=True,
        )
        self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
        calls = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                calls = [json.loads(line) for line in f]
        return run.stdout.decode("utf-8"), calls

    def test_finds_the_real_sentencepiece_and_the_stand_in(self):
        run = subprocess.run(
            [self.python, "-I", "-c", "import sentencepiece, ctranslate2; print(sentencepiece.__file__); "
             "print(ctranslate2.__file__)"],
            capture_output=True, text=True, check=True,
        )
        tokenizer_path, translator_path = run.stdout.split()
        self.assertTrue(tokenizer_path.startswith("/usr/lib/python3/"), tokenizer_path)
        self.assertIn(os.path.join(self.root, "runtime"), translator_path)

    def test_keeps_links_identifiers_and_chinese_and_translates_the_rest(self):
        out, _ = self.translate("gate camp at ABCDE-12345 see https://zkill.example/k/1?a=b 舰队 ABCDEF-1 now")
        self.assertEqual(out, "[gate camp at] ABCDE-12345 [see] https://zkill.example/k/1?a=b 舰队 [ABCDEF-1 now]")

    def test_identifiers_need_word_boundaries_and_at_most_five_on_each_side(self):
        cases = {
            "X-1": "X-1",
            "in 1-2": "[in] 1-2",
            "AB-CDEFG go": "AB-CDEFG [go]",
            "AB-CDEFGH go": "[AB-CDEFGH go]",
            "ABCDE-12345X": "[ABCDE-12345X]",
            "ABCDE-12345é": "[ABCDE-12345é]",  # é is a word character: no boundary
            "a-b": "[a-b]",
        }
        for text, expected in cases.items():
            with self.subTest(text=text):
                self.assertEqual(self.translate(text)[0], expected)

    def test_passes_parts_without_ascii_letters_unchanged(self):
        for text in (" 123, 456!? ", "舰队 42", "\t\n", ""):
            with self.subTest(text=text):
                out, calls = self.translate(text)
                self.assertEqual(out, text)
                self.assertEqual([c for c in calls if "translate_batch" in c], [])

    def test_puts_one_blank_where_a_translated_part_had_white_space(self):
        self.assertEqual(self.translate("\t\n  hello \n\t")[0], " [hello] ")
        self.assertEqual(self.translate("舰队\u3000\u3000go  ABCDE-1")[0], "舰队 [go] ABCDE-1")
        self.assertEqual(self.translate("go\u00a0ABCDE-1")[0], "[go] ABCDE-1")

    def test_translates_with_the_models_options_and_the_target_prefix(self):
        out, calls = self.translate("warp to the gate")
        self.assertEqual(out, "[warp to the gate]")
        self.assertEqual(
            calls[0]["init"],
            {"model_path": "model", "device": "cpu", "compute_type": "int8", "inter_threads": 1, "intra_threads": 2},
        )
        batch = calls[1]["translate_batch"]
        self.assertEqual(batch["beam_size"], 2)
        self.assertEqual(batch["max_decoding_length"], 384)
        self.assertIs(batch["replace_unknowns"], True)
        self.assertEqual(batch["target_prefix"], [["__zh__"]])

    def test_passes_no_prefix_and_removes_nothing_without_target_prefix(self):
        out, calls = self.translate("prefix kept", self.without_prefix)
        self.assertEqual(out, "__zh__保留")
        self.assertNotIn("target_prefix", calls[1]["translate_batch"])
        # With a prefix only the one in front of the hypothesis goes.
        self.assertEqual(self.translate("prefix kept")[0], "__zh__保留")

    def test_cuts_long_parts_into_chunks_of_160_pieces_translated_in_one_batch(self):
        text = "go " * 110  # a blank and two letters a word: 330 pieces
        out, calls = self.translate(text.strip())
        batches = [c["translate_batch"] for c in calls if "translate_batch" in c]
        self.assertEqual(len(batches), 1)
        self.assertEqual(batches[0]["chunk_pieces"], [160, 160, 10])
        self.assertEqual(batches[0]["target_prefix"], [["__zh__"]] * 3)
        self.assertEqual(out.count("["), 3)
        self.assertEqual(out.replace("[", "").replace("]", "").replace(" ", ""), "go" * 110)

    def test_replaces_station_with_space_station(self):
        self.assertEqual(self.translate("station")[0], "空间站在这里")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
