# Tests of the stand-in's own form text writer and reader, which the client's forms are checked
# against: what one writes the other reads back, and texts that are not forms are refused.

import pytest

from standin import forms


@pytest.mark.parametrize("ftype", sorted(forms.DEFINITIONS))
def test_written_forms_read_back(ftype):
    definition = forms.DEFINITIONS[ftype]
    form = forms.default_form(ftype, "x1")
    text = forms.format_form(definition, form)
    assert forms.parse_form(definition, text) == form
    # Comments and blank lines between fields do not matter.
    assert forms.parse_form(definition, "# comment\n\n" + text.replace("\n\n", "\n\n\n")) == form


def test_client_form_text():
    form = {"Client": "c", "Description": "one\n\n  two\n", "View": ["//a/... //c/a/..."]}
    text = forms.format_form(forms.DEFINITIONS["client"], form)
    assert text == "Client:\tc\n\nDescription:\n\tone\n\t\n\t  two\n\nView:\n\t//a/... //c/a/...\n"


@pytest.mark.parametrize("text", ["Bogus:\tx\n", "Client:\ta\n\tb\n", "\tstray value\n",
                                  "no colon here\n"])
def test_bad_form_texts(text):
    with pytest.raises(ValueError):
        forms.parse_form(forms.DEFINITIONS["client"], text)
