// Command gopeer runs the bench_* functions of a Starlark file with the reference
// interpreter and prints, for each, the process CPU time per call.
//
// usage: gopeer FILE.star N REPEAT
package main

import (
	"fmt"
	"os"
	"sort"
	"strconv"
	"strings"
	"syscall"
	"time"

	"go.starlark.net/starlark"
	"go.starlark.net/starlarkstruct"
)

func cpuTime() time.Duration {
	var ru syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &ru)
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano())
}

func main() {
	if len(os.Args) != 4 {
		fmt.Fprintln(os.Stderr, "usage: gopeer FILE.star N REPEAT")
		os.Exit(2)
	}
	n, _ := strconv.Atoi(os.Args[2])
	repeat, _ := strconv.Atoi(os.Args[3])
	thread := &starlark.Thread{Name: "bench"}
	globals, err := starlark.ExecFile(thread, os.Args[1], nil, nil)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var names []string
	for name := range globals {
		if strings.HasPrefix(name, "bench_") {
			names = append(names, name)
		}
	}
	sort.Strings(names)
	b := starlarkstruct.FromStringDict(starlarkstruct.Default, starlark.StringDict{"n": starlark.MakeInt(n)})
	for _, name := range names {
		best := time.Duration(-1)
		for r := 0; r < repeat; r++ {
			start := cpuTime()
			if _, err := starlark.Call(thread, globals[name], starlark.Tuple{b}, nil); err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			if d := cpuTime() - start; best < 0 || d < best {
				best = d
			}
		}
		fmt.Printf("%s %d\n", name, best.Nanoseconds()/int64(n))
	}
}
