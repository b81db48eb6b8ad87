#!/usr/bin/env python3
"""The core library's rows beside their peers, in one run: the list after a change of library.json
(every project changed, or one) beside simdjson (its bare load and parse, the same answer made from its tree, and an On Demand lower
bound), and a keep beside an fsync'd write of the same bytes. Rounds are interleaved at random;
the ratios of each round are quoted as min / median / max. With --peer, another build's bench
(an older one, say) lists in the same rounds, each round one process of each in turn."""
import argparse
import json
import statistics
import subprocess


def run(bench, pattern, repetitions, min_time):
    out = subprocess.run([bench, '--benchmark_filter=' + pattern, f'--benchmark_repetitions={repetitions}',
                          '--benchmark_enable_random_interleaving=true', '--benchmark_format=json',
                          f'--benchmark_min_time={min_time}'], capture_output=True, text=True, check=True).stdout
    return json.loads(out)['benchmarks']


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bench', required=True)
    parser.add_argument('--rounds', type=int, default=7)
    parser.add_argument('--peer', default='', help="another build's zentoria_bench, run in the same rounds")
    args = parser.parse_args()
    if args.peer:
        peer_rounds(args.bench, args.peer, args.rounds)
        return
    results = []
    # One process per size: the disk looks are kept for one data folder at a time, as in the program.
    for n in (5000, 50000):
        results += run(args.bench, f'BM_LibraryListCold/{n}$|BM_LibraryListOneChanged/{n}$|BM_SimdjsonList/{n}/1|'
                       f'BM_SimdjsonListOnDemand/{n}$|BM_SimdjsonParse/{n}/(0|1)', args.rounds, 0.3)
    # The keep in a process of its own: a list after a change in between would make each keep
    # reprint a file written elsewhere.
    # Each row makes its own start (a keep after a list, or another writer's version) in every round.
    results += run(args.bench, 'BM_LibraryKeepClip/50000|BM_LibraryWriteOnly/50000|BM_LibraryKeepClipAfterAnotherWriter/50000',
                   args.rounds + 2, 0.5)
    rounds = {}
    for b in results:
        if b.get('run_type') == 'iteration':
            rounds.setdefault(b['run_name'].replace('/process_time', '').replace('/real_time', ''), []).append(b)

    def series(name, key):
        return [b[key] for b in sorted(rounds[name], key=lambda b: b.get('repetition_index', 0))]

    def row(label, ours, peer, key='cpu_time'):
        a, b = series(ours, key), series(peer, key)
        ratios = [x / y for x, y in zip(a, b)]
        print(f'{label:62s} {min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}'
              f'   ({statistics.median(a):.1f} against {statistics.median(b):.1f} ms)')

    print('ratio, min / median / max over interleaved rounds (CPU time unless said)')
    for n in (5000, 50000):
        cold = f'BM_LibraryListCold/{n}'
        row(f'list after a change, {n} / simdjson load+parse, fresh parser', cold, f'BM_SimdjsonParse/{n}/1')
        row(f'list after a change, {n} / simdjson load+parse, kept parser', cold, f'BM_SimdjsonParse/{n}/0')
        row(f'list after a change, {n} / simdjson making the list from its tree', cold, f'BM_SimdjsonList/{n}/1')
        row(f'list after a change, {n} / On Demand lower bound', cold, f'BM_SimdjsonListOnDemand/{n}')
        row(f'list after one project changed, {n} / simdjson load+parse, fresh parser', f'BM_LibraryListOneChanged/{n}',
            f'BM_SimdjsonParse/{n}/1')
    row('keep, 50000 / fsync\'d write of the same bytes', 'BM_LibraryKeepClip/50000', 'BM_LibraryWriteOnly/50000')
    row('keep, 50000 / fsync\'d write of the same bytes (wall)', 'BM_LibraryKeepClip/50000',
        'BM_LibraryWriteOnly/50000', 'real_time')
    row('keep after another writer, 50000 / fsync\'d write (wall)', 'BM_LibraryKeepClipAfterAnotherWriter/50000',
        'BM_LibraryWriteOnly/50000', 'real_time')


def peer_rounds(bench, peer, rounds):
    """The list after a change (every project changed, or one) in this build and in the peer build,
    one process of each per round (which goes first alternating), each beside simdjson in its own
    process. A peer bench without the one-project row gives only the first."""
    print('ratio, min / median / max over rounds (CPU time); this build, then the peer build')
    for n in (5000, 50000):
        rows = (('a change', f'BM_LibraryListCold/{n}'), ('one project changed', f'BM_LibraryListOneChanged/{n}'))
        pattern = '|'.join(name + '$' for _, name in rows) + f'|BM_SimdjsonParse/{n}/1'
        times = {'this': [], 'peer': []}
        for r in range(rounds):
            order = (('this', bench), ('peer', peer)) if r % 2 == 0 else (('peer', peer), ('this', bench))
            for name, path in order:
                times[name].append({b['run_name']: b['cpu_time'] for b in run(path, pattern, 1, 0.3)
                                    if b.get('run_type') == 'iteration'})

        def row(label, ratios):
            print(f'{label:62s} {min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}')

        floor = f'BM_SimdjsonParse/{n}/1'
        for label, name in rows:
            if not all(name in got for got in times['peer']):
                continue
            for build in ('this', 'peer'):
                row(f'list after {label}, {n} / simdjson load+parse, {build} build',
                    [got[name] / got[floor] for got in times[build]])
            row(f'list after {label}, {n}, this build / the peer build',
                [a[name] / b[name] for a, b in zip(times['this'], times['peer'])])


if __name__ == '__main__':
    main()
