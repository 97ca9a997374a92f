#!/usr/bin/env python3
"""Writes a 2-NDFL file (windows-1251, CR LF) whose every certificate passes every check with the
bundled books and the sample KLADR: the large files of the benchmarks and the clean example.

usage: gen_ndfl.py COUNT OUT.xml [--realistic] [--year YYYY] [--kladr DIR] [--seed N]
                  [--addresses FILE | --no-address] [--errors PERCENT]

  COUNT        certificates; numbers 1..COUNT, each of its own recipient (INN with valid check
               digits, passport), so that the storage sees no two alike
  --realistic  certificates as an employer writes them: one to twelve months of pay, now and then
               a contract, sick leave, a gift or material aid with its untaxed part, standard
               deductions by the rules of the year, a housing deduction, foreign employees at
               30 % with an address abroad; without it every certificate has two income rows, a
               standard deduction and every second one a property deduction (the benchmarks'
               shape, so that their figures stay comparable)
  --year       the income year (default 2007); the certificates are dated 15 March of the next
  --kladr      the folder of the sample KLADR sources (default data/kladr beside this script):
               every address is a street with a house number that a DOMA row covers, and that
               row's postal index, read when the script runs
  --seed       the seed of the choices (default 1): the same arguments give the same file
  --addresses  the addresses, in turn, from a tab-separated file of the nine parts (index, region,
               district, city, settlement, street, house, building, flat), as kladr_generate
               writes them for a full-size KLADR, instead of the sample's
  --no-address every recipient a resident foreign citizen with an address abroad, so that no
               address is checked against KLADR (to measure what the address check adds to a run)
  --errors     this share of the certificates (0 to 100, spread evenly; default 0) carries one
               fault each, the kinds in turn: a surname too long for the schema, a missing first
               name, an INN with a wrong check digit, an unknown income code, a total income that
               is not the sum of the rows, a birth date after the certificate's date, a street
               that KLADR lacks. The faults change no draw, so the other certificates stay those
               of the file without errors

ИдФайл is the output's file name without its extension. Generated at run time, never committed.
"""
import argparse
import csv
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

AGENT = ('<ИстДох><ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП>'
         '<НаимОрг>ОАО "Северный завод"</НаимОрг><ОКАТО>45000000000</ОКАТО></ЮЛ></ИстДох>')
INSPECTIONS = ['7701', '7702', '7703', '7704', '7705', '7706', '7707', '7708', '7709', '7710',
               '5001']

MEN = (['Иванов', 'Петров', 'Сидоров', 'Смирнов', 'Кузнецов', 'Попов', 'Васильев', 'Соколов',
        'Михайлов', 'Новиков', 'Фёдоров', 'Морозов', 'Волков', 'Алексеев', 'Лебедев', 'Семёнов',
        'Егоров', 'Павлов', 'Козлов', 'Степанов', 'Николаев', 'Орлов', 'Андреев', 'Макаров',
        'Салтыков-Щедрин', 'Зайцев'],
       ['Александр', 'Сергей', 'Дмитрий', 'Андрей', 'Алексей', 'Иван', 'Михаил', 'Николай',
        'Владимир', 'Евгений', 'Павел', 'Юрий', 'Олег', 'Виктор', 'Игорь', 'Пётр'],
       ['Александрович', 'Сергеевич', 'Дмитриевич', 'Андреевич', 'Алексеевич', 'Иванович',
        'Михайлович', 'Николаевич', 'Владимирович', 'Петрович', 'Юрьевич', 'Олегович'])
WOMEN = (['Иванова', 'Петрова', 'Сидорова', 'Смирнова', 'Кузнецова', 'Попова', 'Васильева',
          'Соколова', 'Михайлова', 'Новикова', 'Фёдорова', 'Морозова', 'Волкова', 'Лебедева',
          'Ёлкина', 'Орлова'],
         ['Елена', 'Ольга', 'Наталья', 'Татьяна', 'Ирина', 'Светлана', 'Анна', 'Мария',
          'Екатерина', 'Юлия', 'Галина', 'Людмила'],
         ['Александровна', 'Сергеевна', 'Дмитриевна', 'Андреевна', 'Алексеевна', 'Ивановна',
          'Михайловна', 'Николаевна', 'Владимировна', 'Петровна'])
# Foreign employees: citizenship, names, the address abroad.
FOREIGN = [
    ('276', ['Schmidt', 'Mueller', 'Weber', 'Wagner'], ['Hans', 'Anna', 'Peter'],
     'Берлин, Фридрихштрассе, д. {n}'),
    ('112', ['Ковальчук', 'Лукашевич', 'Жук'], ['Андрей', 'Ольга', 'Виктор'],
     'Минск, пр. Независимости, д. {n}'),
    ('804', ['Шевченко', 'Бондаренко', 'Ткаченко'], ['Тарас', 'Оксана', 'Богдан'],
     'Киев, ул. Крещатик, д. {n}'),
    ('398', ['Нурланов', 'Абенов'], ['Ерлан', 'Айгуль'], 'Алматы, пр. Абая, д. {n}'),
]


def read_kladr_csv(path):
    """Rows of one sample KLADR source as dicts (the first non-comment line names the fields)."""
    with open(path, encoding='utf-8', newline='') as f:
        lines = [l for l in f if l.strip() and not l.startswith('#')]
    header = [h.split(':')[0] for h in next(csv.reader([lines[0]]))]
    return [dict(zip(header, r)) for r in csv.reader(lines[1:])]


def houses(name):
    """The plain house numbers a DOMA row's NAME lists (buildings and corner numbers left out)."""
    out = []
    for item in name.split(','):
        item = item.strip()
        kind = item[0] if item[:2] in ('Н(', 'Ч(') else ''
        span = item[2:-1] if kind else item
        lo, _, hi = span.partition('-')
        if not lo.isdigit() or (hi and not hi.isdigit()):
            continue
        lo, hi = int(lo), int(hi or lo)
        step = 2 if kind else 1
        if kind == 'Н' and lo % 2 == 0:
            lo += 1
        if kind == 'Ч' and lo % 2 == 1:
            lo += 1
        out.extend(range(lo, hi + 1, step))
    return out


def addresses(kladr_dir):
    """(region, district, city, settlement, street, house, index) for every plain house number of a
    street that a DOMA row covers, with that row's index. Each place is written as its name and
    type ("Балашиха г"); a city that is a region itself (Москва) is given by the region code alone."""
    places = {r['CODE']: r for r in read_kladr_csv(os.path.join(kladr_dir, 'kladr.csv'))
              if r['CODE'].endswith('00')}
    streets = {r['CODE']: r for r in read_kladr_csv(os.path.join(kladr_dir, 'street.csv'))}

    def place(code):
        r = places.get(code)
        return r['NAME'] + ' ' + r['SOCR'] if r else None

    out = []
    for d in read_kladr_csv(os.path.join(kladr_dir, 'doma.csv')):
        code = d['CODE']
        street = streets.get(code[:15] + '00')
        if not street or not d['INDEX']:
            continue
        ss, rrr, ggg, ppp = code[:2], code[2:5], code[5:8], code[8:11]
        parts = [place(ss + rrr + '00000000') if rrr != '000' else '',
                 place(ss + rrr + ggg + '00000') if ggg != '000' else '',
                 place(ss + rrr + ggg + ppp + '00') if ppp != '000' else '']
        if None in parts or ss + '00000000000' not in places:
            continue
        for h in houses(d['NAME']):
            out.append((ss, *parts, street['NAME'] + ' ' + street['SOCR'], str(h), d['INDEX']))
    if not out:
        sys.exit('gen_ndfl.py: no usable address in ' + kladr_dir)
    return out


def addresses_from_file(path):
    """The same tuples from a file of nine tab-separated parts a line."""
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            p = (line.rstrip('\n').split('\t') + [''] * 9)[:9]
            out.append((p[1], p[2], p[3], p[4], p[5], p[6], p[0]))
    if not out:
        sys.exit('gen_ndfl.py: no address in ' + path)
    return out


def with_check_digits(first10):
    d = [int(c) for c in first10]
    d.append(sum(a * b for a, b in zip(d, (7, 2, 4, 10, 3, 5, 9, 4, 6, 8))) % 11 % 10)
    d.append(sum(a * b for a, b in zip(d, (3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8))) % 11 % 10)
    return ''.join(map(str, d))


def person_inn(i):
    return with_check_digits(INSPECTIONS[(i // 1000000) % len(INSPECTIONS)] + '%06d' % (i % 1000000))


def passport(i):
    return '%02d %02d %06d' % (40 + (i // 1000000) % 60, (i // 10000) % 100, i % 1000000)


def money(kopecks):
    return '%d.%02d' % divmod(kopecks, 100)


def tax(base_kopecks, rate):
    """Whole roubles: 50 kopecks and more count as a rouble."""
    return (base_kopecks * rate + 5000) // 10000


def first_text(x, tag):
    """The span of the text of the first element `tag` in x, or None."""
    m = re.search('<%s>([^<]*)</%s>' % (tag, tag), x)
    return m.span(1) if m else None


def with_text(x, tag, make):
    """x with the text of its first element `tag` replaced by make(old); None when it has none."""
    span = first_text(x, tag)
    if not span:
        return None
    return x[:span[0]] + make(x[span[0]:span[1]]) + x[span[1]:]


def wrong_check_digit(inn):
    return inn[:-1] + str((int(inn[-1]) + 1) % 10)


def plus_one_rouble(amount):
    roubles, kopecks = amount.split('.')
    return '%d.%s' % (int(roubles) + 1, kopecks)


def in_recipient(x, change):
    """change() applied to the recipient's part of x (the agent may have names of its own)."""
    start = x.find('<ПолучДох>')
    rest = change(x[start:])
    return x[:start] + rest if rest else None


def drop_first_name(x):
    m = re.search('<Имя>[^<]*</Имя>', x)
    return x[:m.start()] + x[m.end():] if m else None


# One fault each, tried in turn from the certificate's own kind on, until one applies (a foreign
# recipient has no street and may have no INN).
FAULTS = [
    lambda x: in_recipient(x, lambda r: with_text(r, 'Фамилия', lambda v: 'Ж' * 61)),
    lambda x: in_recipient(x, drop_first_name),
    lambda x: in_recipient(x, lambda r: with_text(r, 'ИННФЛ', wrong_check_digit)),
    lambda x: with_text(x, 'КодДоход', lambda v: '9999'),
    lambda x: with_text(x, 'СГДСумм', plus_one_rouble),
    lambda x: with_text(x, 'ДатаРожд', lambda v: '01.01.2010'),
    lambda x: with_text(x, 'Улица', lambda v: 'Несуществующая ул'),
]


def with_fault(x, kind):
    for k in range(len(FAULTS)):
        y = FAULTS[(kind + k) % len(FAULTS)](x)
        if y:
            return y
    return x


def rows_xml(rows):
    x = ''
    for month, code, amount, ded_code, ded_amount in rows:
        x += '<ДохВыч><Месяц>%02d</Месяц><КодДоход>%s</КодДоход><СумДоход>%s</СумДоход>' % (
            month, code, money(amount))
        if ded_code:
            x += '<КодВычет>%s</КодВычет><СумВычет>%s</СумВычет>' % (ded_code, money(ded_amount))
        x += '</ДохВыч>'
    return x


class Generator:
    def __init__(self, args):
        self.year = args.year
        self.date = '15.03.%d' % (args.year + 1)
        self.realistic = args.realistic
        self.rng = random.Random(args.seed)
        self.addresses = (addresses_from_file(args.addresses) if args.addresses
                          else addresses(args.kladr))
        self.no_address = args.no_address
        self.errors = args.errors
        self.faults = 0

    def recipient(self, i, foreign):
        rng = self.rng
        x = '<ПолучДох>'
        if foreign:
            country, surnames, names, abroad = foreign
            x += '<Фамилия>%s</Фамилия><Имя>%s</Имя>' % (rng.choice(surnames), rng.choice(names))
            x += '<Статус>2</Статус><ДатаРожд>%02d.%02d.%d</ДатаРожд><Гражданство>%s</Гражданство>' % (
                rng.randint(1, 28), rng.randint(1, 12), rng.randint(1950, 1988), country)
            x += '<УдЛичн><КодУдЛичн>10</КодУдЛичн><СерНомДок>%s%07d</СерНомДок></УдЛичн>' % (
                'PA', i)
            x += '<АдрИНО><КодСтр>%s</КодСтр><АдрТекст>%s</АдрТекст></АдрИНО>' % (
                country, abroad.format(n=rng.randint(1, 120)))
            return x + '</ПолучДох>'
        if i % 7 != 0 or not self.realistic:
            x += '<ИННФЛ>%s</ИННФЛ>' % person_inn(i)
        surnames, names, patronymics = MEN if rng.random() < 0.5 else WOMEN
        x += '<Фамилия>%s</Фамилия><Имя>%s</Имя>' % (rng.choice(surnames), rng.choice(names))
        if not self.realistic or rng.random() < 0.97:
            x += '<Отчество>%s</Отчество>' % rng.choice(patronymics)
        x += '<Статус>1</Статус><ДатаРожд>%02d.%02d.%d</ДатаРожд><Гражданство>643</Гражданство>' % (
            rng.randint(1, 28), rng.randint(1, 12), rng.randint(1945, 1989))
        x += '<УдЛичн><КодУдЛичн>21</КодУдЛичн><СерНомДок>%s</СерНомДок></УдЛичн>' % passport(i)
        without = x  # the same draws either way, so that both files hold the same people
        region, district, city, settlement, street, house, index = \
            self.addresses[i % len(self.addresses)]
        x += '<АдрМЖРФ><Индекс>%s</Индекс><КодРегион>%s</КодРегион>' % (index, region)
        for tag, value in (('Район', district), ('Город', city), ('НасПункт', settlement)):
            if value:
                x += '<%s>%s</%s>' % (tag, value, tag)
        x += '<Улица>%s</Улица><Дом>%s</Дом>' % (street, house)
        if not self.realistic or rng.random() < 0.9:
            x += '<Кварт>%d</Кварт>' % rng.randint(1, 300)
        if self.no_address:
            # A resident foreign citizen living abroad: no address in Russia is asked of them.
            without = without.replace('<Гражданство>643</Гражданство>',
                                      '<Гражданство>276</Гражданство>')
            return without + ('<АдрИНО><КодСтр>276</КодСтр><АдрТекст>Берлин, Фридрихштрассе, '
                              'д. %d</АдрТекст></АдрИНО></ПолучДох>' % (i % 200 + 1))
        return x + '</АдрМЖРФ></ПолучДох>'

    def compact(self, i):
        rows = [(1, '2000', 500000, '', 0), (2, '2000', 500000, '', 0)]
        standard = [('103', 40000)]
        prop = 100000 if i % 2 == 0 else 0
        return None, 13, rows, standard, prop

    def realistic_income(self, i):
        rng = self.rng
        foreign = FOREIGN[i % len(FOREIGN)] if rng.random() < 0.04 else None
        rate = 30 if foreign else 13
        months = 12 if rng.random() < 0.7 else rng.randint(1, 12)
        first = rng.randint(1, 13 - months)
        pay = rng.randint(80, 1500) * 10000 + (rng.randint(0, 99) if rng.random() < 0.3 else 0)
        rows = []
        for m in range(first, first + months):
            amount = pay if rng.random() < 0.9 else pay + rng.randint(1, 200) * 1000
            rows.append((m, '2000', amount, '', 0))
            r = rng.random()
            if r < 0.03:
                rows.append((m, '2300', rng.randint(20, 300) * 10000, '', 0))
            elif r < 0.05:
                rows.append((m, '2010', rng.randint(50, 500) * 10000, '', 0))
        if rng.random() < 0.15:  # a gift with its untaxed part
            gift = rng.randint(10, 150) * 50000
            rows.append((12 if first + months > 12 else first + months - 1, '2720', gift, '501',
                         min(gift, 400000)))
        if rng.random() < 0.05:  # material aid
            aid = rng.randint(10, 80) * 10000
            rows.append((first, '2710', aid, '503', min(aid, 400000)))
        rows.sort(key=lambda r: r[0])
        standard = []
        if not foreign:
            # The deductions of the year, month by month while the income stays within its limit.
            limit103, each103 = 2000000, 40000
            limit101, each101 = (2000000, 30000) if self.year < 2007 else (4000000, 60000)
            cumulative, m103, m101 = 0, 0, 0
            children = rng.random() < 0.3
            for m in range(first, first + months):
                cumulative += sum(r[2] for r in rows if r[0] == m and r[1] in ('2000', '2300', '2010'))
                m103 += cumulative <= limit103
                m101 += cumulative <= limit101
            if m103:
                standard.append(('103', each103 * m103))
            if children and m101:
                standard.append(('101', each101 * m101))
        prop = 0
        if not foreign and rng.random() < 0.02:
            prop = -1  # decided once the base is known
        return foreign, rate, rows, standard, prop

    def certificate(self, i):
        if self.realistic:
            foreign, rate, rows, standard, prop = self.realistic_income(i)
        else:
            foreign, rate, rows, standard, prop = self.compact(i)
        total = sum(r[2] for r in rows)
        base = total - sum(r[4] for r in rows) - sum(s[1] for s in standard)
        if prop < 0:
            prop = min(base, self.rng.randint(1, 100) * 1000000)
        base -= prop
        x = '<Справка><НомСпр>%d</НомСпр><ДатаСпр>%s</ДатаСпр><ГодДох>%d</ГодДох><ИФНСНА>7707</ИФНСНА>' % (
            i, self.date, self.year)
        x += AGENT + self.recipient(i, foreign)
        x += '<Доходы><Ставка>%d</Ставка>%s</Доходы>' % (rate, rows_xml(rows))
        if standard:
            x += '<СтандВыч>' + ''.join(
                '<ПравоВыч><КодВычет>%s</КодВычет><СумВычет>%s</СумВычет></ПравоВыч>' % (c, money(a))
                for c, a in standard) + '</СтандВыч>'
        if prop:
            x += '<ИмущВыч><КодВычет>311</КодВычет><СумВычет>%s</СумВычет>' % money(prop)
            if self.realistic:
                x += ('<НомерУвед>%d</НомерУвед><ДатаУвед>15.02.%d</ДатаУвед>'
                      '<ИФНСУвед>7707</ИФНСУвед>') % (1000 + i, self.year)
            x += '</ИмущВыч>'
        t = tax(base, rate)
        x += '<ОбщСвИЧ><СГДСумм>%s</СГДСумм><ОблСумм>%s</ОблСумм><НИОблСумм>%d</НИОблСумм>' % (
            money(total), money(base), t)
        x += '<НУОблСумм>%d</НУОблСумм>' % t
        if standard:
            x += '<СумСтНалВыч>%s</СумСтНалВыч>' % money(sum(s[1] for s in standard))
        if prop:
            x += '<СумИмуВыч>%s</СумИмуВыч>' % money(prop)
        x += '</ОбщСвИЧ></Справка>\r\n'
        # Certificate i is faulty when the share's count goes up at i: spread evenly, the
        # first one at 100 / share.
        if self.errors and (i * self.errors) // 100 > ((i - 1) * self.errors) // 100:
            x = with_fault(x, self.faults % len(FAULTS))
            self.faults += 1
        return x


def main():
    p = argparse.ArgumentParser(description='Writes a clean 2-NDFL file.')
    p.add_argument('count', type=int)
    p.add_argument('out')
    p.add_argument('--realistic', action='store_true')
    p.add_argument('--year', type=int, default=2007)
    p.add_argument('--kladr', default=os.path.join(HERE, '..', 'data', 'kladr'))
    p.add_argument('--seed', type=int, default=1)
    where = p.add_mutually_exclusive_group()
    where.add_argument('--addresses')
    where.add_argument('--no-address', action='store_true')
    p.add_argument('--errors', type=float, default=0)
    args = p.parse_args()
    if not 0 <= args.errors <= 100:
        p.error('--errors: a share from 0 to 100')
    g = Generator(args)
    file_id = os.path.splitext(os.path.basename(args.out))[0]
    head = ('<?xml version="1.0" encoding="windows-1251"?>\r\n'
            '<НДФЛ2 ИдФайл="%s" ВерсФорм="4.00001" ВерсПрог="Генератор 1.0">\r\n' % file_id)
    with open(args.out, 'wb') as f:
        f.write(head.encode('cp1251'))
        chunk = []
        for i in range(1, args.count + 1):
            chunk.append(g.certificate(i))
            if len(chunk) == 5000:
                f.write(''.join(chunk).encode('cp1251'))
                chunk = []
        f.write(''.join(chunk).encode('cp1251'))
        f.write('</НДФЛ2>\r\n'.encode('cp1251'))


if __name__ == '__main__':
    main()
