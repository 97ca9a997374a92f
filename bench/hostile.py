#!/usr/bin/env python3
"""Hostile 2-NDFL files: shapes no sending program writes but a checker must survive, far larger
than the fuzzers' inputs can grow. Each kind wraps its hostile part in an otherwise valid file,
so that the whole reading path (schema, checks, protocol, storage) sees it.

    python3 bench/hostile.py KIND [SCALE] OUT.xml     writes one file (SCALE: see KINDS)
    python3 bench/hostile.py --list                   the kinds, their scale and outcome

KINDS maps each kind to (what SCALE counts, the scale the benchmark and the test use, whether the
reader refuses the file or reads it to its end, the benchmark's best time in seconds for the
plain build and for the sanitizer build). The times come from bench/hostile_bench.py (best of
three on a shared 15-core machine, storage and protocol on); the test (tests/hostile) allows
each run ten times its time, and never less than two seconds so that a loaded machine's start of
the process does not pass for a hang: the timeout guards against a hang only.
"""
import sys

HEAD = ('<?xml version="1.0" encoding="windows-1251"?>\r\n'
        '<НДФЛ2 ИдФайл="ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1" ВерсФорм="4.00001" '
        'ВерсПрог="hostile">\r\n')
TAIL = '</НДФЛ2>\r\n'


class Kind:
    def __init__(self, counts, scale, refused, seconds, sanitized_seconds, build):
        self.counts = counts
        self.scale = scale
        self.refused = refused
        self.seconds = seconds
        self.sanitized_seconds = sanitized_seconds
        self.build = build


def certificate(number, surname='Иванов', before_number='', attributes=''):
    """A valid certificate; `surname` is the text of the recipient's Фамилия as written."""
    return (
        '<Справка' + attributes + '>' + before_number + '<НомСпр>' + str(number) + '</НомСпр>'
        '<ДатаСпр>15.03.2008</ДатаСпр><ГодДох>2007</ГодДох><ИФНСНА>7707</ИФНСНА>'
        '<ИстДох><ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП>'
        '<НаимОрг>ООО "Ромашка"</НаимОрг><ОКАТО>45286555000</ОКАТО></ЮЛ></ИстДох>'
        '<ПолучДох><ИННФЛ>500100732259</ИННФЛ><Фамилия>' + surname + '</Фамилия><Имя>Иван</Имя>'
        '<Отчество>Иванович</Отчество><Статус>1</Статус><ДатаРожд>01.02.1970</ДатаРожд>'
        '<Гражданство>643</Гражданство><УдЛичн><КодУдЛичн>21</КодУдЛичн>'
        '<СерНомДок>45 06 123456</СерНомДок></УдЛичн><АдрМЖРФ><Индекс>101000</Индекс>'
        '<КодРегион>77</КодРегион><Город>Москва</Город><Улица>Тверская</Улица><Дом>1</Дом>'
        '<Кварт>5</Кварт></АдрМЖРФ></ПолучДох><Доходы><Ставка>13</Ставка><ДохВыч><Месяц>01</Месяц>'
        '<КодДоход>2000</КодДоход><СумДоход>10000.00</СумДоход></ДохВыч></Доходы>'
        '<ОбщСвИЧ><СГДСумм>10000.00</СГДСумм><ОблСумм>10000.00</ОблСумм><НИОблСумм>1300</НИОблСумм>'
        '<НУОблСумм>1300</НУОблСумм></ОбщСвИЧ></Справка>\r\n')


def deep_root(n):
    return certificate(1) + '<Уровень>' * n + '</Уровень>' * n


def deep_value(n):
    return certificate(1, surname='Ив' + '<b>' * n + '</b>' * n)


def undeclared(n):
    return ''.join(' a%d="1"' % i for i in range(n))


def many_attributes(n):
    return certificate(1, attributes=undeclared(n))


def attributes_everywhere(n):
    # As many as a start tag may have, on certificate after certificate.
    per = 256
    return ''.join(certificate(i + 1, attributes=undeclared(min(per, n - i * per)))
                   for i in range((n + per - 1) // per))


def distinct_names(n):
    return certificate(1, before_number=''.join('<Имя%d/>' % i for i in range(n)))


def huge_value(n):
    return certificate(1, surname='x' * n)


def many_runs(n):
    # Every processing instruction ends a run of character data inside the one value.
    return certificate(1, surname='x<?p?>' * n)


KINDS = {
    'deep-root': Kind('levels', 100_000, True, 0.03, 0.10, deep_root),
    'deep-value': Kind('levels', 100_000, True, 0.03, 0.10, deep_value),
    'many-attributes': Kind('attributes', 100_000, True, 0.02, 0.06, many_attributes),
    'attributes-everywhere': Kind('attributes', 100_000, False, 2.52, 10.6, attributes_everywhere),
    # Within the reader's limit of 65536 distinct names, and past it.
    'distinct-names': Kind('names', 30_000, False, 0.18, 0.47, distinct_names),
    'too-many-names': Kind('names', 100_000, True, 0.40, 0.75, distinct_names),
    'huge-value': Kind('bytes', 4_000_000, False, 0.50, 1.23, huge_value),
    # libxml2's validator joins the runs of a value with a realloc each, which costs the
    # sanitizer build a copy each: the scale stays where that is still quick.
    'many-runs': Kind('runs', 50_000, False, 0.05, 0.67, many_runs),
}


def generate(kind, scale, path):
    text = HEAD + KINDS[kind].build(scale) + TAIL
    with open(path, 'wb') as f:
        f.write(text.encode('cp1251'))


def main(argv):
    if argv[1:] == ['--list']:
        for name, k in KINDS.items():
            print('%-22s %9d %-10s %s' % (name, k.scale, k.counts, 'refused' if k.refused else 'read'))
        return 0
    if len(argv) not in (3, 4) or argv[1] not in KINDS:
        sys.stderr.write(__doc__)
        return 2
    kind = argv[1]
    scale = int(argv[2]) if len(argv) == 4 else KINDS[kind].scale
    generate(kind, scale, argv[-1])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
